#pragma once

#include <QLatin1StringView>

namespace corvex {

// The application's ID: the name of its desktop entry and of its icon, its name on the session bus and its
// AppStream id.
inline constexpr QLatin1StringView appId{"com.driftbay.Corvex"};

// What the autostart entry passes, so that a start at login waits for the panel's tray to come up.
inline constexpr QLatin1StringView autostartArgument{"--autostart"};

} // namespace corvex
