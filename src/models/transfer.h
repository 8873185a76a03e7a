#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QObject>
#include <QString>

#include <optional>

namespace corvex {

// One transfer on the service: a share with a download link. Its identity in lists is `id`.
struct Transfer
{
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT)
    Q_PROPERTY(QString slug MEMBER slug CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString downloadUrl MEMBER downloadUrl CONSTANT)
    Q_PROPERTY(qint64 filesCount MEMBER filesCount CONSTANT)
    Q_PROPERTY(qint64 totalSize MEMBER totalSize CONSTANT)
    Q_PROPERTY(qint64 downloadCount MEMBER downloadCount CONSTANT)
    Q_PROPERTY(qint64 maxDownloads MEMBER maxDownloads CONSTANT)
    Q_PROPERTY(qint64 retentionDays MEMBER retentionDays CONSTANT)
    Q_PROPERTY(QString status MEMBER status CONSTANT)
    Q_PROPERTY(bool isExpired MEMBER isExpired CONSTANT)
    Q_PROPERTY(QString createdAt MEMBER createdAt CONSTANT)
    Q_PROPERTY(QString expiresAt MEMBER expiresAt CONSTANT)

public:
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
    // The service's form of the record: fromJson(toJson()) gives the same transfer.
    QJsonObject toJson() const;

    std::optional<QDateTime> parsedCreatedDate() const { return parseISODate(createdAt); }

    // Internet date-time with or without fractional seconds (zone from the text), else
    // "yyyy-MM-dd HH:mm:ss" in the device's time zone, else none.
    static std::optional<QDateTime> parseISODate(const QString& text);

    // Display texts of a row of the recent transfers list. Every caller passes the user's current locale;
    // the file count always follows it.
    QString formattedFileCount() const;
    QString formattedSize(const QLocale& locale = QLocale()) const
    {
        return formatByteCount(totalSize, locale);
    }
    // The creation day in the device's time zone, as the locale writes the skeleton "d MMM"; empty when the
    // creation time cannot be read.
    QString formattedShortDate(const QLocale& locale = QLocale()) const;
    // File count, size and (when known) short date, joined by " · ".
    QString subtitle(const QLocale& locale = QLocale()) const;

    // The one byte-count formatter, in 1000-based units. For the user's current locale it writes the
    // locale's unit names with adaptive precision (negative counts as 0); for any other locale it writes
    // "1.5 KB"-style text with at most one fraction digit and the locale's decimal separator.
    static QString formatByteCount(qint64 bytes, const QLocale& locale = QLocale());

    friend bool operator==(const Transfer&, const Transfer&) = default;
};

size_t qHash(const Transfer& transfer, size_t seed = 0) noexcept;

} // namespace corvex

Q_DECLARE_METATYPE(corvex::Transfer)
