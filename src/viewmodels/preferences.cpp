/*
 * Typed getters and setters over the application's settings store, with no state of their own:
 * each call builds an AppSettings and reads or writes one key. Setters store what they are given
 * without checking it; the getters decide what counts as valid. A missing or malformed value gives
 * the default, and the upload cap must also be one of the offered choices.
 */
#include "preferences.h"

#include "models/userprofile.h"
#include "services/appsettings.h"

#include <QVariant>

namespace corvex {
namespace {

// These names are the stored format: after a rename, values saved under the old key are no longer
// found and the default applies.
constexpr auto retentionDaysKey = "cx_retention_days";
constexpr auto autoCopyLinkKey = "cx_auto_copy_link";
constexpr auto notifyOnCompleteKey = "cx_notify_on_complete";
constexpr auto sendEmailReceiptKey = "cx_send_email_receipt";
constexpr auto keepAwakeWhileUploadingKey = "cx_keep_awake_while_uploading";
constexpr auto uploadRateCapKey = "cx_upload_rate_cap";

constexpr int KiB = 1024;
constexpr int MiB = 1024 * KiB;

// The settings file keeps every value as text, so "a value of that type" means text that reads back as one.
qint64 readInteger(const char* key, qint64 fallback)
{
    // A missing key yields an invalid QVariant, whose conversion clears `ok` just as unreadable
    // text does, so both end in the fallback.
    const QVariant stored = AppSettings().value(QLatin1StringView(key));
    bool ok = false;
    const qint64 value = stored.toLongLong(&ok);
    return ok ? value : fallback;
}

bool readBool(const char* key, bool fallback)
{
    const QVariant stored = AppSettings().value(QLatin1StringView(key));
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    // QVariant would read any text but "", "0" and "false" as true.
    const QString text = stored.toString();
    // The match is exact: "True" or "1" gives the fallback.
    if (text == u"true")
        return true;
    if (text == u"false")
        return false;
    return fallback;
}

void write(const char* key, const QVariant& value)
{
    AppSettings().setValue(QLatin1StringView(key), value);
}

} // namespace

qint64 Preferences::retentionDays()
{
    return readInteger(retentionDaysKey, defaultRetentionDays);
}

void Preferences::setRetentionDays(qint64 days)
{
    write(retentionDaysKey, days);
}

qint64 Preferences::retentionDaysFor(const UserProfile& profile)
{
    const qint64 stored = retentionDays();
    // The stored choice stays untouched, so it applies again once a profile allows it.
    return profile.allowedRetentionDays().contains(stored) ? stored : profile.defaultRetentionDays;
}

bool Preferences::autoCopyLink()
{
    return readBool(autoCopyLinkKey, defaultAutoCopyLink);
}

void Preferences::setAutoCopyLink(bool on)
{
    write(autoCopyLinkKey, on);
}

bool Preferences::notifyOnComplete()
{
    return readBool(notifyOnCompleteKey, defaultNotifyOnComplete);
}

void Preferences::setNotifyOnComplete(bool on)
{
    write(notifyOnCompleteKey, on);
}

bool Preferences::sendEmailReceipt()
{
    return readBool(sendEmailReceiptKey, defaultSendEmailReceipt);
}

void Preferences::setSendEmailReceipt(bool on)
{
    write(sendEmailReceiptKey, on);
}

bool Preferences::keepAwakeWhileUploading()
{
    return readBool(keepAwakeWhileUploadingKey, defaultKeepAwakeWhileUploading);
}

void Preferences::setKeepAwakeWhileUploading(bool on)
{
    write(keepAwakeWhileUploadingKey, on);
}

int Preferences::uploadRateCap()
{
    const qint64 stored = readInteger(uploadRateCapKey, defaultUploadRateCap);
    // Matching comes before the cast, so only a value from the int list is narrowed.
    return uploadRateCapChoices().contains(stored) ? int(stored) : defaultUploadRateCap;
}

void Preferences::setUploadRateCap(int bytesPerSecond)
{
    write(uploadRateCapKey, bytesPerSecond);
}

QList<int> Preferences::uploadRateCapChoices()
{
    // This list is also the filter for uploadRateCap(): dropping an entry turns a stored cap of
    // that size into no cap.
    return {0, 256 * KiB, 512 * KiB, 1 * MiB, 2 * MiB, 5 * MiB, 10 * MiB, 20 * MiB, 50 * MiB};
}

QString Preferences::uploadRateText(int bytesPerSecond)
{
    // Three significant digits without trailing zeros: 1572864 gives "1.5 MB/s", 20 * MiB gives
    // "20 MB/s".
    if (bytesPerSecond >= MiB)
        return QStringLiteral("%1 MB/s").arg(QString::number(double(bytesPerSecond) / MiB, 'g', 3));
    return QStringLiteral("%1 KB/s").arg(bytesPerSecond / KiB);
}

} // namespace corvex
