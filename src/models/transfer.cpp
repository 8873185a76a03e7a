#include "transfer.h"

#include "jsonreader.h"

#include <QHashFunctions>
#include <QRegularExpression>

namespace corvex {

Transfer Transfer::fromJson(const QJsonObject& object)
{
    using namespace json;
    return Transfer{
        .id = readInt64(object, QLatin1StringView("id")),
        .slug = readString(object, QLatin1StringView("slug")),
        .title = readString(object, QLatin1StringView("title")),
        .downloadUrl = readString(object, QLatin1StringView("download_url")),
        .filesCount = readInt64(object, QLatin1StringView("files_count")),
        .totalSize = readInt64(object, QLatin1StringView("total_size")),
        .downloadCount = readInt64(object, QLatin1StringView("download_count")),
        .maxDownloads = readInt64(object, QLatin1StringView("max_downloads")),
        .retentionDays = readInt64(object, QLatin1StringView("retention_days")),
        .status = readString(object, QLatin1StringView("status")),
        .isExpired = readBool(object, QLatin1StringView("is_expired")),
        .createdAt = readString(object, QLatin1StringView("created_at")),
        .expiresAt = readString(object, QLatin1StringView("expires_at")),
    };
}

std::optional<QDateTime> Transfer::parseISODate(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;

    // Qt's own ISO reader is lenient about the shape, so the shape is checked first.
    static const QRegularExpression internetWithFraction(QStringLiteral(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]+(Z|[+-][0-9]{2}:[0-9]{2})$"));
    static const QRegularExpression internet(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})$"));
    static const QRegularExpression wallClock(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"));

    QDateTime parsed;
    if (internetWithFraction.match(text).hasMatch())
        parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    else if (internet.match(text).hasMatch())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    else if (wallClock.match(text).hasMatch())
        parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss")); // local time zone

    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

size_t qHash(const Transfer& t, size_t seed) noexcept
{
    return qHashMulti(seed, t.id, t.slug, t.title, t.downloadUrl, t.filesCount, t.totalSize, t.downloadCount,
                      t.maxDownloads, t.retentionDays, t.status, t.isExpired, t.createdAt, t.expiresAt);
}

} // namespace corvex
