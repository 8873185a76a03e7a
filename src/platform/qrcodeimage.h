#pragma once

#include "models/qrcode.h"

#include <QImage>

namespace corvex {

// The one drawing of a QR code: dark modules on white, with the quiet zone, each module a square of whole
// pixels so that no edge is blurred. Black on white whatever the desktop's theme: readers look for dark
// modules on a light ground. The notification's image and the popover's code are drawn here.
class QrCodeImage
{
public:
    QrCodeImage() = delete;

    // The image's side in pixels: the code and its quiet zone, `modulePixels` to a module.
    static int side(const QrCode& code, int modulePixels)
    {
        return (code.size() + 2 * QrCode::quietZone) * modulePixels;
    }

    // An RGB888 image of side(code, modulePixels) pixels; a null image for modulePixels < 1.
    static QImage render(const QrCode& code, int modulePixels);
};

} // namespace corvex
