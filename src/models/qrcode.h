#pragma once

#include <QBitArray>
#include <QString>

#include <optional>

namespace corvex {

// A text encoded once as a QR code: the square matrix of its modules, without the quiet zone around it.
// Error correction level M, which survives a smudge or a glare on a screen while keeping a link of a
// hundred characters in a matrix small enough to scan from across a desk.
class QrCode
{
public:
    // The light margin a reader needs around the matrix, in modules.
    static constexpr int quietZone = 4;

    // The text's UTF-8 bytes as a QR code; none for an empty text or one longer than the largest symbol
    // holds (about 2300 bytes).
    static std::optional<QrCode> encode(const QString& text);

    // Modules per side: 21 for the smallest symbol, 177 for the largest.
    int size() const { return m_size; }
    bool isDark(int x, int y) const { return m_modules.testBit(y * m_size + x); }

private:
    QrCode(int size, QBitArray modules) : m_size(size), m_modules(std::move(modules)) {}

    int m_size = 0;
    QBitArray m_modules;
};

} // namespace corvex
