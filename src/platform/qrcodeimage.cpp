/*
 * Draws a QR code by filling the whole image white, quiet zone included, and then painting a black
 * square for each dark module.
 */
#include "platform/qrcodeimage.h"

#include <QPainter>

namespace corvex {

QImage QrCodeImage::render(const QrCode& code, int modulePixels)
{
    if (modulePixels < 1)
        return {};
    const int pixels = side(code, modulePixels);
    QImage image(pixels, pixels, QImage::Format_RGB888);
    // A QImage created by size starts with uninitialised pixels, so the fill has to precede the
    // painting.
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code.size(); ++y) {
        for (int x = 0; x < code.size(); ++x) {
            if (code.isDark(x, y))
                painter.fillRect((QrCode::quietZone + x) * modulePixels,
                                 (QrCode::quietZone + y) * modulePixels, modulePixels, modulePixels,
                                 Qt::black);
        }
    }
    return image;
}

} // namespace corvex
