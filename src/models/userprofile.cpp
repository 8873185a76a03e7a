/*
 * Reads the user and an optional brand portal from the service's JSON, and derives the user's
 * choices from the plan's name. isPro() classifies that name, and allowedRetentionDays() picks its
 * list by the answer. The hashes cover the same fields as the defaulted equality, so equal values
 * hash alike.
 */
#include "userprofile.h"

#include "jsonreader.h"

#include <QHashFunctions>

namespace corvex {

BrandPortalSummary BrandPortalSummary::fromJson(const QJsonObject& object)
{
    using namespace json;
    return BrandPortalSummary{
        .id = readInt64(object, QLatin1StringView("id")),
        .slug = readString(object, QLatin1StringView("slug")),
        .companyName = readString(object, QLatin1StringView("company_name")),
        .brandColor = readString(object, QLatin1StringView("brand_color")),
    };
}

UserProfile UserProfile::fromJson(const QJsonObject& object)
{
    using namespace json;
    // Stays empty when the optional read yields no object, which is how an account without a
    // portal is represented.
    std::optional<BrandPortalSummary> brandPortal;
    if (const auto portal = readOptionalObject(object, QLatin1StringView("brand_portal")))
        brandPortal =
            nested(QLatin1StringView("brand_portal"), [&] { return BrandPortalSummary::fromJson(*portal); });

    return UserProfile{
        .id = readInt64(object, QLatin1StringView("id")),
        .email = readString(object, QLatin1StringView("email")),
        .plan = readString(object, QLatin1StringView("plan")),
        .pointsBalance = readInt64(object, QLatin1StringView("points_balance")),
        .maxFileSizeBytes = readInt64(object, QLatin1StringView("max_file_size_bytes")),
        .defaultRetentionDays = readInt64(object, QLatin1StringView("default_retention_days")),
        .brandPortal = brandPortal,
    };
}

bool UserProfile::isPro() const
{
    // Lowercasing makes "Pro" and "PRO" match; an empty or unknown plan counts as not pro.
    const QString lowered = plan.toLower();
    return lowered == u"pro" || lowered == u"business" || lowered == u"brand" || lowered == u"enterprise";
}

QList<int> UserProfile::allowedRetentionDays() const
{
    // The free list plus 15 and 30. Nothing sorts either list, so new periods must be inserted in
    // ascending order.
    if (isPro())
        return {1, 3, 5, 7, 10, 15, 30};
    return freePlanRetentionDays();
}

QList<int> UserProfile::freePlanRetentionDays()
{
    return {1, 3, 5, 7, 10};
}

QVariant UserProfile::brandPortalValue() const
{
    // A variant holding nullptr reads as null in QML, whereas an invalid QVariant would read as
    // undefined.
    return brandPortal ? QVariant::fromValue(*brandPortal) : QVariant::fromValue(nullptr);
}

size_t qHash(const BrandPortalSummary& p, size_t seed) noexcept
{
    return qHashMulti(seed, p.id, p.slug, p.companyName, p.brandColor);
}

size_t qHash(const UserProfile& p, size_t seed) noexcept
{
    // The portal is reduced to one number first, with 0 standing for none; a portal that happens
    // to hash to 0 only causes a collision, which equality resolves.
    const size_t portal = p.brandPortal ? qHash(*p.brandPortal, 1) : 0;
    return qHashMulti(seed, p.id, p.email, p.plan, p.pointsBalance, p.maxFileSizeBytes,
                      p.defaultRetentionDays, portal);
}

} // namespace corvex
