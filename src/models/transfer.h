#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvex {

// One transfer on the service: a share with a download link. Its identity in lists is `id`.
struct Transfer
{
    qint64 id = 0;
    QString slug;
    QString title;
    QString downloadUrl;
    qint64 filesCount = 0;
    qint64 totalSize = 0;
    qint64 downloadCount = 0;
    qint64 maxDownloads = 0;
    qint64 retentionDays = 0;
    QString status;
    bool isExpired = false;
    QString createdAt;
    QString expiresAt;

    // Throws DecodingError.
    static Transfer fromJson(const QJsonObject& object);

    std::optional<QDateTime> parsedCreatedDate() const { return parseISODate(createdAt); }

    // Internet date-time with or without fractional seconds (zone from the text), else
    // "yyyy-MM-dd HH:mm:ss" in the device's time zone, else none.
    static std::optional<QDateTime> parseISODate(const QString& text);

    friend bool operator==(const Transfer&, const Transfer&) = default;
};

size_t qHash(const Transfer& transfer, size_t seed = 0) noexcept;

} // namespace corvex
