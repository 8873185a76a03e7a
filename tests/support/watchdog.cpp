#include "watchdog.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace corvex::test {

namespace {

// Prints where every thread waits, then ends the process at once. Not abort(): QtTest's crash handler,
// run on this thread while the test thread goes on, has been seen to leave the process hanging.
[[noreturn]] void endHungTest(const QByteArray& function, std::chrono::seconds limit)
{
    std::fprintf(stderr, "watchdog: %s still running after %lld s; its threads:\n", function.constData(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    const std::string stacks = "gdb -nx -batch -p " + std::to_string(::getpid()) +
                               " -ex 'thread apply all bt' 1>&2 </dev/null || true";
    [[maybe_unused]] const int status = std::system(stacks.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace

Watchdog::Watchdog(std::chrono::seconds limit)
{
    const char* function = QTest::currentTestFunction();
    const QByteArray name = function ? QByteArray(function) : QByteArrayLiteral("<outside a test function>");
    m_thread = std::thread([this, limit, name] {
        std::unique_lock lock(m_mutex);
        if (!m_disarmed.wait_for(lock, limit, [this] { return m_done; }))
            endHungTest(name, limit);
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_disarmed.notify_one();
    m_thread.join();
}

} // namespace corvex::test
