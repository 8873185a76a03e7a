#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace corvex {

struct UserProfile;

// The user's preferences in the application's settings store (QSettings: ~/.config/corvex/corvex.conf).
// A key that holds no value of the preference's type reads as the default, and reading never writes.
class Preferences
{
public:
    Preferences() = delete;

    static constexpr qint64 defaultRetentionDays = 10;
    static constexpr bool defaultAutoCopyLink = true;
    static constexpr bool defaultNotifyOnComplete = true;
    static constexpr bool defaultSendEmailReceipt = false;
    static constexpr bool defaultKeepAwakeWhileUploading = true;
    static constexpr int defaultUploadRateCap = 0; // none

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
    static bool keepAwakeWhileUploading();
    static void setKeepAwakeWhileUploading(bool on);
    // Bytes per second for all of an upload's requests together; 0 for no cap. Only the offered choices
    // are read back; anything else is no cap. An int, which QML's tools read (the largest choice is 50 MB/s).
    static int uploadRateCap();
    static void setUploadRateCap(int bytesPerSecond);
    // The caps offered in the settings, 0 (none) first.
    static QList<int> uploadRateCapChoices();
    // "512 KB/s", "20 MB/s" (1024-based, like the upload's speed).
    static QString uploadRateText(int bytesPerSecond);
};

} // namespace corvex
