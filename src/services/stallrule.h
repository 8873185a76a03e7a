#pragma once

#include <chrono>

// When a request has stalled: it moved fewer bytes than minBytesPerSecond, both ways together, over the
// whole stall time, whether bytes trickle or none come at all. The chunk requests and the service client's
// calls are judged alike.
namespace corvex::stallrule {

constexpr long minBytesPerSecond = 1024;
constexpr std::chrono::seconds stallTime{60};

} // namespace corvex::stallrule
