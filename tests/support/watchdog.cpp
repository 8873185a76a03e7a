#include "watchdog.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace corvex::test {

Watchdog::Watchdog(std::chrono::seconds limit)
{
    const char* function = QTest::currentTestFunction();
    const QByteArray name = function ? QByteArray(function) : QByteArrayLiteral("<outside a test function>");
    m_thread = std::thread([this, limit, name] {
        bool expired = false;
        {
            std::unique_lock lock(m_mutex);
            expired = !m_disarmed.wait_for(lock, limit, [this] { return m_done; });
        }
        // Aborting with the lock held would leave a test function that ends meanwhile waiting for it in the
        // destructor, and the process hanging instead of dying.
        if (expired) {
            std::fprintf(stderr, "watchdog: %s still running after %lld s; aborting\n", name.constData(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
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
