/*
 * Replaces Qt's message handler for the guard's lifetime; the static handle() reaches the object
 * through activeGuard, so guards must not overlap.
 */
#include "platformguard.h"

#include <cstdio>
#include <cstdlib>

namespace corvex {

namespace {

PlatformGuard* activeGuard = nullptr;

} // namespace

PlatformGuard::PlatformGuard() : m_previous(qInstallMessageHandler(&PlatformGuard::handle))
{
    activeGuard = this;
}

PlatformGuard::~PlatformGuard()
{
    // Restored before the replay, or the held messages would come back to handle() and be appended
    // to the list being read.
    qInstallMessageHandler(m_previous);
    activeGuard = nullptr;
    for (const HeldMessage& held : std::as_const(m_held))
        qt_message_output(held.type, QMessageLogContext(), held.text);
}

void PlatformGuard::handle(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        if (activeGuard)
            activeGuard->m_held.append({type, message});
        return;
    }
    std::fputs("corvex: no display could be opened: start Corvex in a desktop session (DISPLAY or "
               "WAYLAND_DISPLAY set; on Wayland, Qt's Wayland platform plugin installed).\n",
               stderr);
    // Ends here because Qt aborts once a handler returns from a fatal message.
    std::_Exit(1);
}

} // namespace corvex
