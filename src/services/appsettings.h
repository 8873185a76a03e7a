#pragma once

#include <QSettings>

namespace corvex {

// The application's settings store: ~/.config/corvex/corvex.conf. Named here rather than taken from the
// application's name, which is "Corvex" (what tray hosts list the icon under) and would move the file.
class AppSettings : public QSettings
{
public:
    AppSettings() : QSettings(QStringLiteral("corvex"), QStringLiteral("corvex")) {}
};

} // namespace corvex
