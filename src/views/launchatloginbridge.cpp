/*
 * Forwards both calls straight to the platform class and caches nothing, so each read asks it
 * afresh.
 */
#include "launchatloginbridge.h"

#include "platform/launchatloginmanager.h"

namespace corvex {

bool LaunchAtLoginBridge::isEnabled() const
{
    return LaunchAtLoginManager::isEnabled();
}

bool LaunchAtLoginBridge::setEnabled(bool enabled)
{
    return LaunchAtLoginManager::setEnabled(enabled);
}

} // namespace corvex
