#pragma once

namespace corvex::exitstatus {

// The exit statuses of Corvex's command-line programs, which scripts tell apart.
inline constexpr int success = 0;
inline constexpr int failure = 1;
inline constexpr int usage = 2;
// No stored session, or one the service no longer accepts: signing in with Corvex mends it.
inline constexpr int notSignedIn = 3;
// 128 + SIGINT, as a shell reports a program that Ctrl-C ended.
inline constexpr int interrupted = 130;

} // namespace corvex::exitstatus
