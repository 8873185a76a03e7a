#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace corvex {

// The user's brand portal, kept with the profile when the account has one.
struct BrandPortalSummary
{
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

    friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

size_t qHash(const BrandPortalSummary& portal, size_t seed = 0) noexcept;
size_t qHash(const UserProfile& profile, size_t seed = 0) noexcept;

} // namespace corvex
