#pragma once

#include <chrono>
#include <functional>

namespace corvex::test {

// Runs the event loop until `done` holds or `timeout` passes; answers whether it holds.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace corvex::test
