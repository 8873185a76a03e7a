#include "models/qrcode.h"

#include <qrencode.h>

#include <memory>

namespace corvex {

std::optional<QrCode> QrCode::encode(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The string form stops at a NUL; no link holds one, and an empty text has nothing to encode.
    if (bytes.isEmpty() || bytes.contains('\0'))
        return std::nullopt;
    // Version 0 picks the smallest symbol that holds the text; byte mode with case kept, where libqrencode
    // still packs runs of digits more densely.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!symbol)
        return std::nullopt;
    const int size = symbol->width;
    QBitArray modules(size * size);
    // Bit 0 of each byte is the module's colour; the other bits say what part of the symbol it belongs to.
    for (int i = 0; i < size * size; ++i)
        modules.setBit(i, symbol->data[i] & 1);
    return QrCode(size, std::move(modules));
}

} // namespace corvex
