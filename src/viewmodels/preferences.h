#pragma once

#include <QtGlobal>

namespace corvex {

struct UserProfile;

// The user's four preferences in the application's settings store (QSettings: ~/.config/corvex/corvex.conf).
// A key that holds no value of the preference's type reads as the default, and reading never writes.
class Preferences
{
public:
    Preferences() = delete;

    static constexpr qint64 defaultRetentionDays = 10;
    static constexpr bool defaultAutoCopyLink = true;
    static constexpr bool defaultNotifyOnComplete = true;
    static constexpr bool defaultSendEmailReceipt = false;

    static qint64 retentionDays();
    static void setRetentionDays(qint64 days);
    // The retention of a new transfer of `profile`: the stored one when the plan offers it, else the plan's
    // default. Writes nothing.
    static qint64 retentionDaysFor(const UserProfile& profile);
    static bool autoCopyLink();
    static void setAutoCopyLink(bool on);
    static bool notifyOnComplete();
    static void setNotifyOnComplete(bool on);
    static bool sendEmailReceipt();
    static void setSendEmailReceipt(bool on);
};

} // namespace corvex
