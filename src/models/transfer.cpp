/*
 * Converts a transfer between the service's JSON and its fields, and words its file count, size
 * and creation date for display. Dates stay in the service's text form and are parsed when a date
 * is needed. File counts come from the L10n tables, while sizes and dates are formatted by ICU in
 * the locale passed in. subtitle() joins the three pieces into one line.
 */
#include "transfer.h"

#include "jsonreader.h"
#include "l10n.h"

#include <QHashFunctions>
#include <QRegularExpression>

#include <unicode/dtptngen.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <array>
#include <cmath>
#include <memory>

namespace corvex {

// The members are read in the order written, so with several bad ones the error names the first.
// Each is required: one that is missing or null fails the whole record.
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

// Writes the keys and types that fromJson() requires, so the two must change together. Qt stores a
// qint64 as an integer, so large ids do not lose digits as a double would.
QJsonObject Transfer::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("slug"), slug},
            {QStringLiteral("title"), title},
            {QStringLiteral("download_url"), downloadUrl},
            {QStringLiteral("files_count"), filesCount},
            {QStringLiteral("total_size"), totalSize},
            {QStringLiteral("download_count"), downloadCount},
            {QStringLiteral("max_downloads"), maxDownloads},
            {QStringLiteral("retention_days"), retentionDays},
            {QStringLiteral("status"), status},
            {QStringLiteral("is_expired"), isExpired},
            {QStringLiteral("created_at"), createdAt},
            {QStringLiteral("expires_at"), expiresAt}};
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

    // The patterns check the shape and not the values: "2024-02-30T10:00:00Z" matches, but there
    // is no such day and the result is invalid. Text that matched no pattern also ends here, as
    // `parsed` is then still a null date.
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

namespace {

// Both sides hold UTF-16, so the buffer can be read as QChar. The QString copies it and may
// outlive `text`.
QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A language tag that ICU cannot read gives the root locale, so callers get a usable locale either
// way.
icu::Locale toIcu(const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale result = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    return U_SUCCESS(status) ? result : icu::Locale::getRoot();
}

// A locale's identifier with nothing left out: name() drops the script ("sr_RS" for both of Serbia's
// scripts) and bcp47Name() writes the C locale as "en".
QString identifier(const QLocale& locale)
{
    QStringList parts{QLocale::languageToCode(locale.language()), QLocale::scriptToCode(locale.script()),
                      QLocale::territoryToCode(locale.territory())};
    // An unspecified script or territory has an empty code, which would otherwise leave a stray
    // underscore. With the script kept, Serbian gives "sr_Cyrl_RS" or "sr_Latn_RS".
    parts.removeAll(QString());
    return parts.join(u'_');
}

QString formatNumber(const icu::number::LocalizedNumberFormatter& formatter, double value)
{
    // ICU calls do nothing once the status holds a failure, so one check after both calls is
    // enough.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    return U_SUCCESS(status) ? fromIcu(text) : QString();
}

// The user's own locale: the locale's unit names, fraction digits growing with the unit (none for bytes
// and KB, one for MB, two from GB on), and a value that would round to 1000 moves up a unit.
QString formatByteCountForCurrentLocale(qint64 bytes, const QLocale& locale)
{
    using namespace icu::number;
    struct Unit
    {
        icu::MeasureUnit unit;
        int fractionDigits;
    };
    const std::array<Unit, 5> units{{
        {icu::MeasureUnit::getByte(), 0},
        {icu::MeasureUnit::getKilobyte(), 0},
        {icu::MeasureUnit::getMegabyte(), 1},
        {icu::MeasureUnit::getGigabyte(), 2},
        {icu::MeasureUnit::getTerabyte(), 2},
    }};

    const double count = double(std::max<qint64>(bytes, 0));
    size_t index = 0;
    double value = count;
    // Finds the first unit whose rounded value stays below 1000. For 999,950 bytes, KB gives
    // 999.95, which rounds to 1000 without fraction digits, so MB is tried: 0.99995 rounds to 1.0
    // and the text reads "1 MB". The rounding must match the formatter's below, or the unit could
    // be chosen for a number that is not the one shown.
    for (;;) {
        const double scale = std::pow(10.0, units[index].fractionDigits);
        const double rounded = std::nearbyint(value * scale) / scale; // the default mode: half to even
        // The last unit is kept however large the value, which also keeps the index inside the
        // array.
        if (rounded < 1000 || index + 1 == units.size())
            break;
        ++index;
        // Divided from the full count each time, so that no rounding is carried from one unit to
        // the next.
        value = count / std::pow(1000.0, double(index));
    }

    // Bytes read best spelled out ("999 bytes"); the larger units in their short form ("1.5 MB").
    const LocalizedNumberFormatter formatter =
        NumberFormatter::withLocale(toIcu(locale))
            .unit(units[index].unit)
            .unitWidth(index == 0 ? UNUM_UNIT_WIDTH_FULL_NAME : UNUM_UNIT_WIDTH_SHORT)
            .precision(Precision::maxFraction(units[index].fractionDigits))
            .roundingMode(UNUM_ROUND_HALFEVEN);
    return formatNumber(formatter, value);
}

// Used for a locale other than the user's own: fixed unit letters, with the number written by ICU
// in that locale. 1,500,000 bytes gives "1.5 MB" in English and "1,5 MB" in German; 2,000,000
// gives "2 MB", as the fraction digit is optional.
QString formatByteCountByHand(qint64 bytes, const QLocale& locale)
{
    using namespace icu::number;
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" B");

    const LocalizedNumberFormatter formatter = NumberFormatter::withLocale(toIcu(locale))
                                                   .precision(Precision::minMaxFraction(0, 1))
                                                   .grouping(UNUM_GROUPING_OFF)
                                                   .roundingMode(UNUM_ROUND_HALFEVEN);
    const auto scaled = [&](double divisor, const char* unit) {
        QString number = formatNumber(formatter, double(bytes) / divisor);
        if (number.isEmpty())
            number = QStringLiteral("0");
        return number + QLatin1StringView(unit);
    };
    // The largest unit is tested first, since each test is only a lower bound. GB is the top here,
    // so 1,234,000,000,000 bytes reads "1234 GB", without a separator because grouping is off.
    if (bytes >= 1000000000)
        return scaled(1e9, " GB");
    if (bytes >= 1000000)
        return scaled(1e6, " MB");
    return scaled(1e3, " KB");
}

} // namespace

QString Transfer::formattedFileCount() const
{
    // One file has a text of its own without a count. Every other number goes in as the count,
    // which also picks the plural form; a negative one is shown as 0.
    if (filesCount == 1)
        return L10n::tr("file_singular");
    return L10n::fmt("file_plural", std::max<qint64>(filesCount, 0));
}

QString Transfer::formattedShortDate(const QLocale& locale) const
{
    const std::optional<QDateTime> created = parsedCreatedDate();
    if (!created)
        return {};

    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = toIcu(locale);
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status))
        return {};
    // "dMMM" only names the wanted fields, day and short month; the generator puts them in the
    // locale's order.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"dMMM"), status);
    icu::SimpleDateFormat format(pattern, icuLocale, status);
    if (U_FAILURE(status))
        return {};
    // The device's zone as the C library applies it, which is also how wall-clock creation times are read.
    // TZ may hold a POSIX rule ("<+0530>-5:30") that ICU can neither name nor detect, so ICU gets the
    // offset in force at that instant, which puts it on the same day.
    const int offsetMs = created->toLocalTime().offsetFromUtc() * 1000;
    // The format takes ownership of the zone, so it is not deleted here. A transfer created at
    // 20:00 UTC on 5 March shows as 6 March on a device at +05:30, where it was already 01:30.
    format.adoptTimeZone(new icu::SimpleTimeZone(offsetMs, icu::UnicodeString(u"device")));

    icu::UnicodeString text;
    format.format(UDate(created->toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

QString Transfer::subtitle(const QLocale& locale) const
{
    QStringList pieces{formattedFileCount(), formattedSize(locale)};
    // A creation date that cannot be parsed or formatted comes back empty and is left out, so the
    // line does not end in a separator.
    if (const QString date = formattedShortDate(locale); !date.isEmpty())
        pieces.append(date);
    return pieces.join(QStringLiteral(" \u00B7 "));
}

QString Transfer::formatByteCount(qint64 bytes, const QLocale& locale)
{
    // Compares language, script and territory only, so a default locale with other number options
    // still counts as the same.
    if (identifier(locale) == identifier(QLocale()))
        return formatByteCountForCurrentLocale(bytes, locale);
    return formatByteCountByHand(bytes, locale);
}

// Transfers that compare equal must hash equal, so a member belongs in this list only if equality
// compares it too.
size_t qHash(const Transfer& t, size_t seed) noexcept
{
    return qHashMulti(seed, t.id, t.slug, t.title, t.downloadUrl, t.filesCount, t.totalSize, t.downloadCount,
                      t.maxDownloads, t.retentionDays, t.status, t.isExpired, t.createdAt, t.expiresAt);
}

} // namespace corvex
