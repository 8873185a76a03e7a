#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace corvex {

// The user's brand portal, kept with the profile when the account has one.
struct BrandPortalSummary
{
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString slug MEMBER slug CONSTANT)
    Q_PROPERTY(QString companyName MEMBER companyName CONSTANT)
    Q_PROPERTY(QString brandColor MEMBER brandColor CONSTANT)

public:
    qint64 id = 0;
    QString slug;
    QString companyName;
    QString brandColor;

    // Throws DecodingError.
    static BrandPortalSummary fromJson(const QJsonObject& object);

    friend bool operator==(const BrandPortalSummary&, const BrandPortalSummary&) = default;
};

// The signed-in user.
struct UserProfile
{
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString email MEMBER email CONSTANT)
    Q_PROPERTY(QString plan MEMBER plan CONSTANT)
    Q_PROPERTY(qint64 pointsBalance MEMBER pointsBalance CONSTANT)
    Q_PROPERTY(qint64 maxFileSizeBytes MEMBER maxFileSizeBytes CONSTANT)
    Q_PROPERTY(qint64 defaultRetentionDays MEMBER defaultRetentionDays CONSTANT)
    // The portal, or null when the account has none.
    Q_PROPERTY(QVariant brandPortal READ brandPortalValue CONSTANT)
    Q_PROPERTY(bool isPro READ isPro CONSTANT)
    Q_PROPERTY(QList<int> allowedRetentionDays READ allowedRetentionDays CONSTANT)

public:
    qint64 id = 0;
    QString email;
    QString plan;
    qint64 pointsBalance = 0;
    qint64 maxFileSizeBytes = 0;
    qint64 defaultRetentionDays = 0;
    std::optional<BrandPortalSummary> brandPortal;

    // Throws DecodingError.
    static UserProfile fromJson(const QJsonObject& object);

    bool isPro() const;
    // The retention periods, in days, that the user's plan lets them choose, shortest first.
    QList<int> allowedRetentionDays() const;
    // Those of the free plan.
    static QList<int> freePlanRetentionDays();
    QVariant brandPortalValue() const;

    friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

size_t qHash(const BrandPortalSummary& portal, size_t seed = 0) noexcept;
size_t qHash(const UserProfile& profile, size_t seed = 0) noexcept;

} // namespace corvex

Q_DECLARE_METATYPE(corvex::BrandPortalSummary)
Q_DECLARE_METATYPE(corvex::UserProfile)
