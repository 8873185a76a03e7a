#pragma once

#include <QList>
#include <QString>
#include <QtMessageHandler>

namespace corvex {

// Qt ends the process with abort() when it can open no windowing platform (no display, or a Wayland
// session without Qt's Wayland plugin): at login that is a crash report and nothing on screen. While one of
// these exists (around the making of the application object), such an end becomes one line on standard
// error and exit status 1. Qt's own messages of that time are held back and, if the platform opened, passed
// on when the guard goes.
class PlatformGuard
{
public:
    PlatformGuard();
    ~PlatformGuard();
    PlatformGuard(const PlatformGuard&) = delete;
    PlatformGuard& operator=(const PlatformGuard&) = delete;

private:
    struct HeldMessage
    {
        QtMsgType type;
        QString text;
    };

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler m_previous;
    QList<HeldMessage> m_held;
};

} // namespace corvex
