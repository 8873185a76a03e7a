/*
 * Polls the condition about every 10 ms while events run; a zero timeout still checks it once
 * before giving up.
 */
#include "waituntil.h"

#include <QDeadlineTimer>
#include <QTest>

namespace corvex::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace corvex::test
