#pragma once

#include "models/userprofile.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace corvex {

// The settings screen's preferences, read from and written to the settings store at once, and the choices
// it offers. The retention periods offered follow the plan of the user signed in.
class Settings : public QObject
{
    Q_OBJECT
    // An int for QML's tools, which know no qint64; a retention is a few days.
    Q_PROPERTY(int retentionDays READ retentionDays WRITE setRetentionDays NOTIFY retentionDaysChanged)
    // The retention periods offered, in days: those of the user's plan, or of the free plan while signed out.
    Q_PROPERTY(QList<int> retentionChoices READ retentionChoices NOTIFY retentionChoicesChanged)
    Q_PROPERTY(bool autoCopyLink READ autoCopyLink WRITE setAutoCopyLink NOTIFY autoCopyLinkChanged)
    Q_PROPERTY(
        bool notifyOnComplete READ notifyOnComplete WRITE setNotifyOnComplete NOTIFY notifyOnCompleteChanged)
    Q_PROPERTY(
        bool sendEmailReceipt READ sendEmailReceipt WRITE setSendEmailReceipt NOTIFY sendEmailReceiptChanged)
    Q_PROPERTY(bool keepAwakeWhileUploading READ keepAwakeWhileUploading WRITE setKeepAwakeWhileUploading
                   NOTIFY keepAwakeWhileUploadingChanged)
    // Bytes per second, 0 for none; a change applies to the upload under way.
    Q_PROPERTY(int uploadRateCap READ uploadRateCap WRITE setUploadRateCap NOTIFY uploadRateCapChanged)
    Q_PROPERTY(QList<int> uploadRateCapChoices READ uploadRateCapChoices CONSTANT)
    Q_PROPERTY(QString appVersionString READ appVersionString CONSTANT)

public:
    explicit Settings(QObject* parent = nullptr);

    qint64 retentionDays() const;
    void setRetentionDays(qint64 days);
    const QList<int>& retentionChoices() const { return m_retentionChoices; }
    bool autoCopyLink() const;
    void setAutoCopyLink(bool on);
    bool notifyOnComplete() const;
    void setNotifyOnComplete(bool on);
    bool sendEmailReceipt() const;
    void setSendEmailReceipt(bool on);
    bool keepAwakeWhileUploading() const;
    void setKeepAwakeWhileUploading(bool on);
    int uploadRateCap() const;
    void setUploadRateCap(int bytesPerSecond);
    static QList<int> uploadRateCapChoices();
    Q_INVOKABLE static QString uploadRateText(int bytesPerSecond);
    // "v" and the application's version ("v1.0.2" when the application has none).
    static QString appVersionString();

    // The user signed in, or none: the retention periods offered become those of their plan.
    void followUser(const std::optional<UserProfile>& user);
    // A stored retention the user's plan does not offer becomes the plan's default.
    void normalizeRetentionForUser(const UserProfile& profile);

signals:
    void retentionDaysChanged();
    void retentionChoicesChanged();
    void autoCopyLinkChanged();
    void notifyOnCompleteChanged();
    void sendEmailReceiptChanged();
    void keepAwakeWhileUploadingChanged();
    void uploadRateCapChanged();

private:
    QList<int> m_retentionChoices;
};

} // namespace corvex
