#pragma once

#include <QtGlobal>

// How an upload bandwidth cap is shared by the chunk requests under way: each gets an equal part, set again
// whenever one starts or ends, so the sum stays at the cap with one, two or three in flight. libcurl paces
// each request by its own part (CURLOPT_MAX_SEND_SPEED_LARGE), which it measures over the request's last
// second or so; a token bucket shared in the read callback would need pausing and waking requests by hand
// for the same sum.
namespace corvex::sendratecap {

// Bytes per second for each of `running` requests under a cap of `capBytesPerSecond`; 0 for no cap. Never 0
// under a cap, which libcurl would read as none.
qint64 perRequest(qint64 capBytesPerSecond, qsizetype running);

} // namespace corvex::sendratecap
