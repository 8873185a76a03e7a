/*
 * Checks the texts made for a transfer: byte counts, file counts, short dates and the subtitle
 * that joins them. A _data method fills a table, and Qt Test runs its partner once per row to
 * fetch the columns by name and compare the result. Byte counts take one path for the current
 * locale and another for a different one, so some tests switch QLocale's default first. Dates
 * depend on the device's zone, switched through TZ. Both settings belong to the whole process, so
 * a change must be undone before the next row runs.
 */
#include "models/l10n.h"
#include "models/transfer.h"

#include <QTest>

#include <ctime>

using namespace corvex;

namespace {

// Fills what the formatting tests vary and leaves the other fields at their defaults. An empty
// createdAt stands for a transfer without a date.
Transfer transfer(qint64 filesCount, qint64 totalSize, const QString& createdAt)
{
    Transfer t;
    t.id = 1;
    t.filesCount = filesCount;
    t.totalSize = totalSize;
    t.createdAt = createdAt;
    return t;
}

// Sets the device's zone the way the system does, through TZ, for one scope.
class DeviceZone
{
public:
    // Both members are read in the initializer list, before the body overwrites TZ; reading them
    // later would save the new zone as the old one.
    explicit DeviceZone(const QByteArray& zone)
        : m_wasSet(qEnvironmentVariableIsSet("TZ")), m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it has loaded, so it is told to read TZ again after the
        // change.
        tzset();
    }
    ~DeviceZone()
    {
        // An unset TZ means the system's default zone, while an empty one does not, so the
        // variable is removed again rather than set to an empty value.
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    // A copy would restore TZ a second time, possibly after another scope had set it.
    DeviceZone(const DeviceZone&) = delete;
    DeviceZone& operator=(const DeviceZone&) = delete;

private:
    // Needed beside m_saved because qgetenv() returns an empty array both for an unset and for an
    // empty variable.
    bool m_wasSet;
    QByteArray m_saved;
};

} // namespace

// Runs with en_US as the user's locale and Pacific/Auckland (UTC+13 in March) as the device's zone; the
// short-date table names each row's zone.
class TestTransferFormat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A failure here stops Qt Test from running the other tests, whose expected texts rely on
        // this locale.
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        L10n::installTranslator(QLocale());
    }

    // With en_US as the default, en_GB and de_DE both take the by-hand path. It divides by powers
    // of 1000, keeps at most one decimal and drops a trailing zero.
    void byteCountByHandForAnotherLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("999") << "en_GB" << qint64(999) << "999 B";
        QTest::newRow("0") << "en_GB" << qint64(0) << "0 B";
        QTest::newRow("1000") << "en_GB" << qint64(1000) << "1 KB";
        QTest::newRow("1500") << "en_GB" << qint64(1500) << "1.5 KB";
        QTest::newRow("1500 decimal comma") << "de_DE" << qint64(1500) << "1,5 KB";
        // The unit is chosen before rounding: 999999 is below 1000000, so it is divided by 1000,
        // and 999.999 then rounds to 1000 without moving on to MB.
        QTest::newRow("999999 stays in KB") << "en_GB" << qint64(999999) << "1000 KB";
        QTest::newRow("1000000") << "en_GB" << qint64(1000000) << "1 MB";
        // 1.25 lies exactly between 1.2 and 1.3 and goes to the even digit 2; rounding halves up
        // would give 1.3. In the next row 1.35 goes up to 1.4.
        QTest::newRow("half to even") << "en_GB" << qint64(1250000000) << "1.2 GB";
        QTest::newRow("half to even upwards") << "en_GB" << qint64(1350000000) << "1.4 GB";
        // GB is the largest unit on this path, so 5000000000000 bytes stay 5000 GB, with no
        // separator for the thousands.
        QTest::newRow("no grouping") << "en_GB" << qint64(5000000000000) << "5000 GB";
        QTest::newRow("no grouping, decimal comma") << "de_DE" << qint64(12345600000000) << "12345,6 GB";
        // Negative counts keep their sign and stay in bytes whatever their size, unlike on the
        // current locale's path, which shows them as zero.
        QTest::newRow("negative") << "en_GB" << qint64(-5) << "-5 B";
        QTest::newRow("negative large") << "de_DE" << qint64(-5000000) << "-5000000 B";
    }
    void byteCountByHandForAnotherLocale()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(Transfer::formatByteCount(bytes, QLocale(locale)), expected);
    }

    // The user's own locale: unit names from the locale's data, precision growing with the unit.
    void byteCountForTheCurrentLocale_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("negative is zero") << "en_US" << qint64(-5) << "0 bytes";
        QTest::newRow("zero") << "en_US" << qint64(0) << "0 bytes";
        QTest::newRow("one byte") << "en_US" << qint64(1) << "1 byte";
        QTest::newRow("999") << "en_US" << qint64(999) << "999 bytes";
        QTest::newRow("1000") << "en_US" << qint64(1000) << "1 kB";
        // Whole numbers are used for kB, so 1.5 becomes 2; MB gets up to one digit and GB up to
        // two.
        QTest::newRow("kB without fraction") << "en_US" << qint64(1500) << "2 kB";
        // 999.5 kB would round to 1000 kB, so the text moves on to the next unit. The by-hand path
        // does not do this.
        QTest::newRow("rounds up into MB") << "en_US" << qint64(999500) << "1 MB";
        QTest::newRow("MB with one digit") << "en_US" << qint64(1234567) << "1.2 MB";
        QTest::newRow("GB with two digits") << "en_US" << qint64(1250000000) << "1.25 GB";
        QTest::newRow("TB") << "en_US" << qint64(5000000000000) << "5 TB";
        // TB is the largest unit here, and thousands are grouped, both unlike the by-hand path.
        QTest::newRow("TB grouped") << "en_US" << qint64(5000000000000000) << "5,000 TB";
        QTest::newRow("German") << "de_DE" << qint64(1234567) << "1,2 MB";
        QTest::newRow("German negative") << "de_DE" << qint64(-1) << "0 Byte";
        QTest::newRow("French units")
            << "fr_FR" << qint64(1234567)
            << "1,2\u202fMo"; // CLDR puts a narrow no-break space before French units
    }
    void byteCountForTheCurrentLocale()
    {
        QFETCH(QString, current);
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        // Making the same locale the default and the argument is what selects the current locale's
        // path.
        QLocale::setDefault(QLocale(current));
        const QString text = Transfer::formatByteCount(bytes, QLocale(current));
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the changed default to later rows.
        QLocale::setDefault(QLocale::system());
        QCOMPARE(text, expected);
    }

    // Only the current locale's exact identifier takes the current locale's path: the C locale is not
    // English, and a script tells two locales of one language and country apart.
    void byteCountByHandForAnyOtherIdentifier_data()
    {
        QTest::addColumn<QLocale>("current");
        QTest::addColumn<QLocale>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C under en_US") << QLocale(QStringLiteral("en_US")) << QLocale::c() << "1.5 KB";
        QTest::newRow("en_US under C") << QLocale::c() << QLocale(QStringLiteral("en_US")) << "1.5 KB";
        // Serbian in either script has the QLocale::name() sr_RS, so comparing names would take
        // the two for one locale.
        QTest::newRow("Latin under Cyrillic")
            << QLocale(QStringLiteral("sr_Cyrl_RS")) << QLocale(QStringLiteral("sr_Latn_RS")) << "1,5 KB";
        QTest::newRow("Cyrillic under Latin")
            << QLocale(QStringLiteral("sr_Latn_RS")) << QLocale(QStringLiteral("sr_Cyrl_RS")) << "1,5 KB";
    }
    void byteCountByHandForAnyOtherIdentifier()
    {
        QFETCH(QLocale, current);
        QFETCH(QLocale, given);
        QFETCH(QString, expected);
        QLocale::setDefault(current);
        // 1500 bytes tell the two paths apart: by hand they give one decimal and KB, while the
        // current locale's path would round to whole kB, as in "2 kB" for en_US.
        const QString text = Transfer::formatByteCount(1500, given);
        QLocale::setDefault(QLocale::system());
        QCOMPARE(text, expected);
    }

    void fileCount_data()
    {
        QTest::addColumn<qint64>("filesCount");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one is the singular text") << qint64(1) << "1 file";
        QTest::newRow("zero") << qint64(0) << "0 files";
        // Clamped to zero before formatting, so no minus sign reaches the text.
        QTest::newRow("negative counts as zero") << qint64(-3) << "0 files";
        QTest::newRow("three") << qint64(3) << "3 files";
        QTest::newRow("grouped") << qint64(12000) << "12,000 files";
    }
    void fileCount()
    {
        QFETCH(qint64, filesCount);
        QFETCH(QString, expected);
        // The size and the date play no part in this text, so they are left at zero and empty.
        QCOMPARE(transfer(filesCount, 0, {}).formattedFileCount(), expected);
    }

    // The device's zone comes from TZ, which may name a zone or hold a POSIX rule that no zone database
    // names; a rule's offset is east of UTC when written negative.
    void shortDate_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        const QByteArray auckland = "Pacific/Auckland";
        const QString march4 = QStringLiteral("2025-03-04T01:20:30Z"); // 14:20 on 4 March in Auckland
        QTest::newRow("en_US") << march4 << auckland << "en_US"
                               << "Mar 4";
        QTest::newRow("en_GB") << march4 << auckland << "en_GB"
                               << "4 Mar";
        QTest::newRow("de_DE") << march4 << auckland << "de_DE"
                               << "4. M\u00e4rz";
        QTest::newRow("fr_FR") << march4 << auckland << "fr_FR"
                               << "4 mars";
        QTest::newRow("es_ES") << march4 << auckland << "es_ES"
                               << "4 mar";
        QTest::newRow("ja_JP") << march4 << auckland << "ja_JP"
                               << "3\u67084\u65e5";
        // 20:00 UTC is 09:00 on 5 March at UTC+13, so the day shown differs from the one written
        // in the text.
        QTest::newRow("device zone decides the day") << "2025-03-04T20:00:00Z" << auckland << "en_US"
                                                     << "Mar 5";
        // 10:30 at UTC-8 is 18:30 UTC, which is 07:30 on 6 March in Auckland. The fraction of a
        // second must not make the text unreadable.
        QTest::newRow("offset in the text") << "2025-03-05T10:30:00.250-08:00" << auckland << "en_US"
                                            << "Mar 6";
        // A text without an offset is already in the device's time. Read as UTC it would become
        // 12:30 on 5 March.
        QTest::newRow("wall clock in the device zone") << "2025-03-04 23:30:00" << auckland << "en_US"
                                                       << "Mar 4";
        // A text that cannot be parsed gives an empty result, not the raw text.
        QTest::newRow("unreadable") << "04/03/2025" << auckland << "en_US"
                                    << "";
        QTest::newRow("empty") << "" << auckland << "en_US"
                               << "";

        // Half past midnight shows a wrong shift: taking three hours off would give 3 March.
        QTest::newRow("rule UTC+3, wall clock") << "2025-03-04 00:30:00" << QByteArray("XYZ-3") << "en_US"
                                                << "Mar 4";
        // 22:30 UTC plus three hours is 01:30 on the next day.
        QTest::newRow("rule UTC+3, instant") << "2025-03-04T22:30:00Z" << QByteArray("XYZ-3") << "en_US"
                                             << "Mar 5";
        QTest::newRow("rule UTC+5:30, wall clock")
            << "2025-03-04 00:30:00" << QByteArray("<+0530>-5:30") << "en_US"
            << "Mar 4";
        // 18:45 UTC plus 5:30 is 00:15 on 5 March; with the half hour lost it would be 23:45 on 4
        // March.
        QTest::newRow("rule UTC+5:30, half hour decides")
            << "2025-03-04T18:45:00Z" << QByteArray("<+0530>-5:30") << "en_GB"
            << "5 Mar";
        // The same time of day falls on the next day only while the rule's summer time is in force.
        const QByteArray centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
        // Summer time is UTC+2 here, which gives 00:30 on 2 July. In the winter row UTC+1 gives
        // 23:30, still 1 January.
        QTest::newRow("rule with summer time, summer") << "2025-07-01T22:30:00Z" << centralEurope << "en_US"
                                                       << "Jul 2";
        QTest::newRow("rule with summer time, winter") << "2025-01-01T22:30:00Z" << centralEurope << "en_US"
                                                       << "Jan 1";
    }
    void shortDate()
    {
        QFETCH(QString, createdAt);
        QFETCH(QByteArray, zone);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // Lives until the function returns, so TZ is restored even when the comparison fails and
        // returns early.
        const DeviceZone deviceZone(zone);
        QCOMPARE(transfer(3, 0, createdAt).formattedShortDate(QLocale(locale)), expected);
    }

    void subtitle_data()
    {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // The date has no offset, so it shows 4 March in whatever zone the device is set to, and
        // no DeviceZone is needed.
        QTest::newRow("three pieces")
            << transfer(3, 1500000, QStringLiteral("2025-03-04 10:20:30")) << "en_US"
            << "3 files \u00b7 1.5 MB \u00b7 Mar 4";
        // The separator goes together with the missing date, so the text does not end in a
        // dangling dot.
        QTest::newRow("unreadable date leaves two pieces")
            << transfer(3, 1500000, QStringLiteral("yesterday")) << "en_US"
            << "3 files \u00b7 1.5 MB";
        QTest::newRow("one file") << transfer(1, 999, QStringLiteral("2025-03-04 10:20:30")) << "en_US"
                                  << "1 file \u00b7 999 bytes \u00b7 Mar 4";
        // Another locale formats size and date by its own rules; the file count follows the user's locale.
        QTest::newRow("another locale")
            << transfer(3, 1500000, QStringLiteral("2025-03-04 10:20:30")) << "de_DE"
            << "3 files \u00b7 1,5 MB \u00b7 4. M\u00e4rz";
    }
    void subtitle()
    {
        QFETCH(Transfer, transfer);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(transfer.subtitle(QLocale(locale)), expected);
        // Ties formattedSize() to formatByteCount() for the same locale, so the two cannot drift
        // apart.
        QCOMPARE(transfer.formattedSize(QLocale(locale)),
                 Transfer::formatByteCount(transfer.totalSize, QLocale(locale)));
    }
};

QTEST_GUILESS_MAIN(TestTransferFormat)
#include "tst_transferformat.moc"
