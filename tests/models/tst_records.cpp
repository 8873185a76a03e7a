/*
 * Checks how the service's JSON becomes the application's records. Small builders write a
 * well-formed object as text, a test appends or removes a member, and the text goes through the
 * application's own parser and then the record's decoder, so the two are tested together. A
 * refusal must come as a DecodingError, in some tests with the path of the member at fault. The
 * rest covers equality, hashes, date parsing and the rules tied to a plan; here the device's time
 * zone matters, and one test requires a particular one.
 */
#include "models/jsonreader.h"
#include "models/transfer.h"
#include "models/uploadedfileresult.h"
#include "models/userprofile.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace corvex;

namespace {

// The argument goes right before the closing brace, so it has to begin with a comma: `, "id":
// true` gives an object with two ids, of which the second counts.
QByteArray transferJson(const QByteArray& overrides = {})
{
    // Later duplicate keys win in Qt's reader, so a case overrides a member by appending it.
    // (Qt 6.4's moc misreads raw strings that span lines or hold '#', so they stay on one line without it.)
    return R"({"id": 7, "slug": "ab12", "title": "Holiday", "download_url": "https://s.example/d/ab12",)"
           R"("files_count": 3, "total_size": 1048576, "download_count": 0, "max_downloads": 100,)"
           R"("retention_days": 7, "status": "active", "is_expired": false,)"
           R"("created_at": "2025-03-04 10:20:30", "expires_at": "2025-03-11 10:20:30", "unknown": [1, {"x": null}])" +
           overrides + "}";
}

// The base object has no brand portal, so an empty argument leaves that member out altogether. A
// non-empty one begins with a comma.
QByteArray profileJson(const QByteArray& portal)
{
    return R"({"id": 1, "email": "a@b.c", "plan": "free", "points_balance": 500,)"
           R"("max_file_size_bytes": 5000000000, "default_retention_days": 7)" +
           portal + "}";
}

// Parses with the application's own function, so large numbers and duplicate keys are treated in
// the tests as they are in use.
QJsonObject object(const QByteArray& json)
{
    return json::parseObject(json);
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void transferDecodesEveryMember()
    {
        const Transfer transfer = Transfer::fromJson(object(transferJson()));
        QCOMPARE(transfer.id, 7);
        QCOMPARE(transfer.slug, u"ab12");
        QCOMPARE(transfer.title, u"Holiday");
        QCOMPARE(transfer.downloadUrl, QStringLiteral("https://s.example/d/ab12"));
        QCOMPARE(transfer.filesCount, 3);
        QCOMPARE(transfer.totalSize, 1048576);
        QCOMPARE(transfer.downloadCount, 0);
        QCOMPARE(transfer.maxDownloads, 100);
        QCOMPARE(transfer.retentionDays, 7);
        QCOMPARE(transfer.status, u"active");
        QCOMPARE(transfer.isExpired, false);
        QCOMPARE(transfer.createdAt, u"2025-03-04 10:20:30");
        QCOMPARE(transfer.expiresAt, u"2025-03-11 10:20:30");
        // Written back, it is the service's object again, less the member no record knows.
        QJsonObject known = object(transferJson());
        // The decoder passes over a member it does not know, so the record cannot write it back.
        known.remove(QStringLiteral("unknown"));
        // Compares members and values, not their order in the text.
        QCOMPARE(transfer.toJson(), known);
    }

    // The values are JSON literals, not numbers, because the spelling is under test: `3.0` and
    // `1e3` are whole numbers and must be accepted as such.
    void transferIntegers_data()
    {
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integral fraction") << QByteArray("3.0") << qint64(3);
        QTest::newRow("exponent") << QByteArray("1e3") << qint64(1000);
        QTest::newRow("negative") << QByteArray("-2") << qint64(-2);
        // A double cannot hold this value and would round it up by one, so it only passes if the
        // number stays an integer all the way.
        QTest::newRow("int64 max") << QByteArray("9223372036854775807") << std::numeric_limits<qint64>::max();
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
    }
    void transferIntegers()
    {
        QFETCH(QByteArray, literal);
        QFETCH(qint64, expected);
        QCOMPARE(Transfer::fromJson(object(transferJson(", \"files_count\": " + literal))).filesCount,
                 expected);
    }

    // One wrong member per row, in an object that is otherwise complete, so the error can come
    // from that member alone.
    void transferRefusesWrongMembers_data()
    {
        QTest::addColumn<QByteArray>("override");
        QTest::addColumn<QString>("member");
        QTest::newRow("count as string") << QByteArray(R"(, "files_count": "3")") << "files_count";
        // Flags must be JSON booleans; 0 and 1 are not converted.
        QTest::newRow("flag as number 0") << QByteArray(R"(, "is_expired": 0)") << "is_expired";
        QTest::newRow("flag as number 1") << QByteArray(R"(, "is_expired": 1)") << "is_expired";
        QTest::newRow("null required") << QByteArray(R"(, "title": null)") << "title";
        QTest::newRow("text as number") << QByteArray(R"(, "slug": 12)") << "slug";
        QTest::newRow("fraction") << QByteArray(R"(, "total_size": 1.5)") << "total_size";
        // One more than the largest 64-bit integer: it must be refused, not clamped or wrapped.
        QTest::newRow("beyond int64") << QByteArray(R"(, "total_size": 9223372036854775808)") << "total_size";
        QTest::newRow("id as bool") << QByteArray(R"(, "id": true)") << "id";
    }
    void transferRefusesWrongMembers()
    {
        QFETCH(QByteArray, override);
        QFETCH(QString, member);
        // Written out instead of using the throwing macro, because the message is checked too.
        try {
            Transfer::fromJson(object(transferJson(override)));
            // Reached only when nothing was thrown.
            QFAIL("decoded a transfer it should have refused");
        } catch (const DecodingError& error) {
            // The colon makes the name complete, so an error on a longer name that begins alike
            // does not pass.
            QVERIFY2(error.message().startsWith(member + u':'), qPrintable(error.message()));
        }
    }

    void transferRefusesMissingMember_data()
    {
        QTest::addColumn<QString>("member");
        // The same members the first test decodes, so none of them may be optional.
        for (const char* key :
             {"id", "slug", "title", "download_url", "files_count", "total_size", "download_count",
              "max_downloads", "retention_days", "status", "is_expired", "created_at", "expires_at"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void transferRefusesMissingMember()
    {
        QFETCH(QString, member);
        QJsonObject json = object(transferJson());
        // Removed after parsing, since the text builder can only add.
        json.remove(member);
        QVERIFY_THROWS_EXCEPTION(DecodingError, Transfer::fromJson(json));
    }

    // An absent portal and a null one both mean that there is none. A portal that is there but
    // incomplete or of the wrong type makes the whole profile fail instead of being dropped.
    void profileBrandPortal_data()
    {
        QTest::addColumn<QByteArray>("portal");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("hasPortal");
        QTest::newRow("missing") << QByteArray() << true << false;
        QTest::newRow("null") << QByteArray(R"(, "brand_portal": null)") << true << false;
        // The extra member `x` shows that unknown names are ignored inside the nested object as
        // well.
        QTest::newRow("complete")
            << QByteArray(", \"brand_portal\": {\"id\": 4, \"slug\": \"acme\", \"company_name\": \"Acme\", "
                          "\"brand_color\": \"#D6374F\", \"x\": 1}")
            << true << true;
        // The last column is not looked at for a profile that does not decode.
        QTest::newRow("lacks company_name")
            << QByteArray(R"(, "brand_portal": {"id": 4, "slug": "acme", "brand_color": "white"})") << false
            << false;
        QTest::newRow("not an object") << QByteArray(R"(, "brand_portal": "acme")") << false << false;
    }
    void profileBrandPortal()
    {
        QFETCH(QByteArray, portal);
        QFETCH(bool, decodes);
        QFETCH(bool, hasPortal);
        if (!decodes) {
            QVERIFY_THROWS_EXCEPTION(DecodingError, UserProfile::fromJson(object(profileJson(portal))));
            return;
        }
        const UserProfile profile = UserProfile::fromJson(object(profileJson(portal)));
        // Above the range of a 32-bit int, so the limit needs a 64-bit member.
        QCOMPARE(profile.maxFileSizeBytes, 5000000000LL);
        QCOMPARE(profile.brandPortal.has_value(), hasPortal);
        // The optional may be dereferenced only when it holds a portal.
        if (hasPortal) {
            QCOMPARE(profile.brandPortal->slug, u"acme");
            QCOMPARE(profile.brandPortal->companyName, u"Acme");
            QCOMPARE(profile.brandPortal->brandColor, u"#D6374F");
        }
    }

    // The message gives the way to the member from the outer object, `brand_portal.slug`. The
    // portal lacks its later members too, so the slug has to be reported ahead of them.
    void nestedErrorNamesThePath()
    {
        try {
            UserProfile::fromJson(object(profileJson(R"(, "brand_portal": {"id": 4, "slug": 1})")));
            QFAIL("decoded");
        } catch (const DecodingError& error) {
            QVERIFY2(error.message().startsWith(u"brand_portal.slug:"), qPrintable(error.message()));
        }
    }

    void uploadedFileResult()
    {
        const QByteArray json =
            R"({"file_id": "f1", "original_name": "a.txt", "stored_name": "s1", "file_size": 12, "mime_type": "text/plain"})";
        const UploadedFileResult result = UploadedFileResult::fromJson(object(json));
        // The outer parentheses keep the macro from splitting the braces at their commas.
        QCOMPARE(result, (UploadedFileResult{"f1", "a.txt", "s1", 12, "text/plain"}));
        // The type is a required member; without it there is no result with an empty one.
        QJsonObject withoutMime = object(json);
        withoutMime.remove(QStringLiteral("mime_type"));
        QVERIFY_THROWS_EXCEPTION(DecodingError, UploadedFileResult::fromJson(withoutMime));
    }

    // Equal records must have equal hashes, as hashed containers need. One changed member must
    // then alter both results; for the profile it lies inside the portal, so comparison and hash
    // have to reach into the nested record.
    void equalityAndHashCoverEveryField()
    {
        const Transfer a = Transfer::fromJson(object(transferJson()));
        // A copy, so that the change below leaves the first record as it was.
        Transfer b = a;
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        b.expiresAt = QStringLiteral("later");
        QVERIFY(a != b);
        QVERIFY(qHash(a) != qHash(b));

        const UserProfile p = UserProfile::fromJson(object(profileJson(
            R"(, "brand_portal": {"id": 4, "slug": "acme", "company_name": "Acme", "brand_color": "white"})")));
        UserProfile q = p;
        QCOMPARE(qHash(p), qHash(q));
        q.brandPortal->brandColor = QStringLiteral("black");
        QVERIFY(p != q);
        QVERIFY(qHash(p) != qHash(q));
    }

    // Two shapes are accepted: a `T` form that names its zone, and a form with one space that is
    // read as local time. An invalid date in the last column means the text must be refused.
    void parseISODate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid = no date
        const QTimeZone utc = QTimeZone::utc();
        QTest::newRow("empty") << QString() << QDateTime();
        // The single digit is a fraction of a second, 500 ms and not 5.
        QTest::newRow("fraction Z") << "2025-01-31T23:59:59.5Z"
                                    << QDateTime(QDate(2025, 1, 31), QTime(23, 59, 59, 500), utc);
        QTest::newRow("milliseconds Z")
            << "2025-03-04T10:20:30.123Z" << QDateTime(QDate(2025, 3, 4), QTime(10, 20, 30, 123), utc);
        QTest::newRow("whole seconds Z")
            << "2025-01-31T23:59:59Z" << QDateTime(QDate(2025, 1, 31), QTime(23, 59, 59), utc);
        // 10:20:30 one hour ahead of UTC is 09:20:30 in UTC.
        QTest::newRow("offset") << "2025-03-04T10:20:30+01:00"
                                << QDateTime(QDate(2025, 3, 4), QTime(9, 20, 30), utc);
        QTest::newRow("wall clock, device zone")
            << "2025-01-31 23:59:59" << QDateTime(QDate(2025, 1, 31), QTime(23, 59, 59), Qt::LocalTime);
        QTest::newRow("day first") << "31/01/2025" << QDateTime();
        // With a `T` and no zone the text fits neither shape.
        QTest::newRow("no zone") << "2025-01-31T23:59:59" << QDateTime();
        // The right shape is not enough; February has no 30th day.
        QTest::newRow("impossible day") << "2025-02-30 10:00:00" << QDateTime();
        QTest::newRow("two spaces") << "2025-01-31  23:59:59" << QDateTime();
    }
    void parseISODate()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = Transfer::parseISODate(text);
        // Checks acceptance for each row; the time is compared below only if there is one.
        QCOMPARE(parsed.has_value(), expected.isValid());
        // Compares the moments in milliseconds, so it does not matter in which zone the parser
        // expresses its result.
        if (parsed)
            QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }

    // On a machine set to UTC, a parser that took such texts for UTC would still pass the table
    // above. In Auckland the two readings lie 13 hours apart: 23:59:59 there is 10:59:59 UTC on
    // the same day.
    void wallClockFollowsDeviceZone()
    {
        QCOMPARE(qgetenv("TZ"), QByteArray("Pacific/Auckland")); // set by the test's CTest entry
        const auto parsed = Transfer::parseISODate(QStringLiteral("2025-01-31 23:59:59"));
        // Stops here on a refused text, before the optional is dereferenced.
        QVERIFY(parsed);
        // Auckland is UTC+13 in January.
        QCOMPARE(parsed->toUTC(), QDateTime(QDate(2025, 1, 31), QTime(10, 59, 59), QTimeZone::utc()));
    }

    // The plan name is compared without regard to case but as a whole word.
    void isPro_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("pro");
        QTest::newRow("PRO") << "PRO" << true;
        QTest::newRow("Enterprise") << "Enterprise" << true;
        QTest::newRow("business") << "business" << true;
        QTest::newRow("brand") << "brand" << true;
        // Not trimmed, so the trailing space makes it another name.
        QTest::newRow("trailing space") << "pro " << false;
        QTest::newRow("free") << "free" << false;
        // Begins with the same letters as `pro` does, but only the listed names count as paid.
        QTest::newRow("premium") << "premium" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isPro()
    {
        QFETCH(QString, plan);
        QFETCH(bool, pro);
        // Only the plan is set, so both answers below must follow from it alone.
        UserProfile profile;
        profile.plan = plan;
        QCOMPARE(profile.isPro(), pro);
        // The retention choices go with the same decision: a paid plan adds 15 and 30 days to the
        // shared five.
        QCOMPARE(profile.allowedRetentionDays(),
                 pro ? QList<int>({1, 3, 5, 7, 10, 15, 30}) : QList<int>({1, 3, 5, 7, 10}));
    }

    // Answers that are no object at all: nothing, a web page, an array that is valid JSON, and an
    // object cut off before its value.
    void bodyThatIsNotAnObject_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html></html>");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("truncated") << QByteArray(R"({"a": )");
    }
    void bodyThatIsNotAnObject()
    {
        QFETCH(QByteArray, body);
        // The same exception type as for a wrong member, so one handler can cover both.
        QVERIFY_THROWS_EXCEPTION(DecodingError, json::parseObject(body));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
