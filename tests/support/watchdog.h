#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvex::test {

// Ends the process with a message and the stacks of its threads when a test function runs longer than its
// limit, so that a hung coroutine fails the run at once instead of holding CI until its time-out. Arm it in
// init(), disarm it in cleanup() (or keep one as a member that lives for the test function).
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60));
    ~Watchdog();

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace corvex::test
