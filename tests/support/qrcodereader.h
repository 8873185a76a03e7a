#pragma once

#include <QImage>
#include <QString>

namespace corvex::test {

// Reads the QR code in `image` with a reader we did not write (zbarimg, from zbar-tools): the text it holds,
// or an empty string when zbarimg finds none or fails. zbarimg decodes QR text as UTF-8.
QString readQrCode(const QImage& image);

} // namespace corvex::test
