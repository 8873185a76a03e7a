/*
 * Passes the settings screen's preferences through to Preferences and keeps no copy of them, so a
 * getter reads the stored value at each call. The setters write first and then emit their signal,
 * also when the value is the same as before. The one thing held here is the list of retention
 * periods on offer, which followUser() replaces when the user changes.
 */
#include "settings.h"

#include "viewmodels/preferences.h"

#include <QCoreApplication>

namespace corvex {

// The free plan's periods are on offer until followUser() is told of a user.
Settings::Settings(QObject* parent)
    : QObject(parent), m_retentionChoices(UserProfile::freePlanRetentionDays())
{}

qint64 Settings::retentionDays() const
{
    return Preferences::retentionDays();
}

void Settings::setRetentionDays(qint64 days)
{
    // Written before the signal, because a binding that reacts to it reads the value back from the
    // store.
    Preferences::setRetentionDays(days);
    emit retentionDaysChanged();
}

bool Settings::autoCopyLink() const
{
    return Preferences::autoCopyLink();
}

void Settings::setAutoCopyLink(bool on)
{
    Preferences::setAutoCopyLink(on);
    emit autoCopyLinkChanged();
}

bool Settings::notifyOnComplete() const
{
    return Preferences::notifyOnComplete();
}

void Settings::setNotifyOnComplete(bool on)
{
    Preferences::setNotifyOnComplete(on);
    emit notifyOnCompleteChanged();
}

bool Settings::sendEmailReceipt() const
{
    return Preferences::sendEmailReceipt();
}

void Settings::setSendEmailReceipt(bool on)
{
    Preferences::setSendEmailReceipt(on);
    emit sendEmailReceiptChanged();
}

bool Settings::keepAwakeWhileUploading() const
{
    return Preferences::keepAwakeWhileUploading();
}

void Settings::setKeepAwakeWhileUploading(bool on)
{
    Preferences::setKeepAwakeWhileUploading(on);
    emit keepAwakeWhileUploadingChanged();
}

int Settings::uploadRateCap() const
{
    return Preferences::uploadRateCap();
}

void Settings::setUploadRateCap(int bytesPerSecond)
{
    Preferences::setUploadRateCap(bytesPerSecond);
    emit uploadRateCapChanged();
}

QList<int> Settings::uploadRateCapChoices()
{
    return Preferences::uploadRateCapChoices();
}

QString Settings::uploadRateText(int bytesPerSecond)
{
    return Preferences::uploadRateText(bytesPerSecond);
}

QString Settings::appVersionString()
{
    const QString version = QCoreApplication::applicationVersion();
    return u'v' + (version.isEmpty() ? QStringLiteral("1.0.2") : version);
}

void Settings::followUser(const std::optional<UserProfile>& user)
{
    // This changes the periods on offer and leaves the stored one alone;
    // normalizeRetentionForUser() adjusts that.
    m_retentionChoices = user ? user->allowedRetentionDays() : UserProfile::freePlanRetentionDays();
    emit retentionChoicesChanged();
}

void Settings::normalizeRetentionForUser(const UserProfile& profile)
{
    // If 30 days are stored and the plan offers 1, 3 and 7 with a default of 3, then 3 is stored
    // and announced. A period the plan offers is left as it is, with no signal.
    if (!profile.allowedRetentionDays().contains(retentionDays()))
        setRetentionDays(profile.defaultRetentionDays);
}

} // namespace corvex
