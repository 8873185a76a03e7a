#pragma once

#include "platform/desktopservices.h"

#include <QUrl>

namespace corvex::browser {

// Opens `address` in the user's browser; an invalid address opens nothing.
inline void open(const QUrl& address)
{
    if (address.isValid())
        DesktopServices::openURL(address.toString(QUrl::FullyEncoded));
}

} // namespace corvex::browser
