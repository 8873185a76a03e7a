#include "cli/interruptwatch.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace corvex {

namespace {

// The handler only writes a byte to a socket; the event loop reads it and does the rest.
int signalSockets[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

} // namespace

InterruptWatch::InterruptWatch(QObject* parent) : QObject(parent) {}

InterruptWatch::~InterruptWatch()
{
    if (!m_notifier)
        return;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    m_notifier.reset();
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

bool InterruptWatch::install()
{
    // Close-on-exec: a program this process starts must not hold the sockets.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(signalSockets[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &InterruptWatch::onSignalByte);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return true;
}

void InterruptWatch::onSignalByte()
{
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(signalSockets[1], &byte, 1);
    m_interrupted = true;
    emit interrupted();
}

} // namespace corvex
