/*
 * Splits a cap evenly in whole bytes, rounding down: 1000 among 3 gives 333.
 */
#include "sendratecap.h"

#include <algorithm>

namespace corvex::sendratecap {

qint64 perRequest(qint64 capBytesPerSecond, qsizetype running)
{
    if (capBytesPerSecond <= 0)
        return 0;
    return std::max<qint64>(1, capBytesPerSecond / std::max<qsizetype>(1, running));
}

} // namespace corvex::sendratecap
