/*
 * Splits an image id into symbol name and colour, settles the size and has the symbol rendered; an
 * unreadable colour gives a null image.
 */
#include "symbolimageprovider.h"

#include "systemsymbols.h"

namespace corvex {

namespace {

// Drawn at this size when the image asks for none.
constexpr int defaultSide = 32;

} // namespace

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype slash = id.lastIndexOf(u'/');
    const QString name = id.left(slash);
    const QString rgba = id.mid(slash + 1);
    bool ok = false;
    const uint value = rgba.toUInt(&ok, 16);
    // The id puts alpha last and QRgb puts it first, so the value is rotated by one byte: FF000080
    // becomes 80FF0000, a half-transparent red.
    const QColor color = ok && rgba.size() == 8 ? QColor::fromRgba((value >> 8) | (value << 24)) : QColor();

    QSize side = requestedSize;
    // A missing dimension copies the other: 0 by 24 becomes 24 by 24.
    if (side.width() <= 0)
        side.setWidth(side.height() > 0 ? side.height() : defaultSide);
    if (side.height() <= 0)
        side.setHeight(side.width());
    const QImage image = color.isValid() ? SystemSymbols::render(name, side, color) : QImage();
    if (size)
        *size = image.size();
    return image;
}

} // namespace corvex
