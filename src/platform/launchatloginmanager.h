#pragma once

#include <QString>

namespace corvex {

// Starting Corvex when the user logs in, through an XDG autostart entry named by the app ID:
// $XDG_CONFIG_HOME/autostart/com.driftbay.Corvex.desktop (~/.config when the variable is unset or not
// absolute). The entry runs Corvex with the autostart argument.
// The state lives in that file, not in the preferences, so a change made by the desktop's own settings
// (deleting the entry, or Hidden=true) shows here too.
class LaunchAtLoginManager
{
public:
    LaunchAtLoginManager() = delete;

    // True when the entry exists and is neither hidden nor disabled.
    static bool isEnabled();
    // Writes or removes the entry when the wanted state differs from the current one, and returns the state
    // read back afterwards: a write the system refuses shows as false.
    static bool setEnabled(bool enabled);
};

} // namespace corvex
