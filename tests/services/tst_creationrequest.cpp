// Which listed transfer an unanswered creation request made: one new since the request and alike in all
// the list shows of it, never one listed before it.

#include "services/creationrequest.h"

#include <QTest>

using namespace corvex;

namespace {

Transfer transfer(qint64 id, const QString& title = QStringLiteral("notes.bin (+1)"), qint64 filesCount = 2,
                  qint64 totalSize = 5000, qint64 retentionDays = 7)
{
    Transfer listed;
    listed.id = id;
    listed.title = title;
    listed.filesCount = filesCount;
    listed.totalSize = totalSize;
    listed.retentionDays = retentionDays;
    return listed;
}

UploadedFileResult fileOf(qint64 size)
{
    UploadedFileResult file;
    file.fileSize = size;
    return file;
}

// Two files of 3000 and 2000 bytes, title "notes.bin (+1)", 7 days; transfers 5 and 3 listed before.
CreationRequest request()
{
    return CreationRequest::of({fileOf(3000), fileOf(2000)}, QStringLiteral("notes.bin (+1)"), 7,
                               {transfer(5), transfer(3)});
}

} // namespace

class TestCreationRequest : public QObject
{
    Q_OBJECT

private slots:
    void recordsWhatTheListShows()
    {
        const CreationRequest recorded = request();
        QCOMPARE(recorded.title, QStringLiteral("notes.bin (+1)"));
        QCOMPARE(recorded.filesCount, 2);
        QCOMPARE(recorded.totalSize, 5000);
        QCOMPARE(recorded.retentionDays, 7);
        QCOMPARE(recorded.listedBefore, (QSet<qint64>{5, 3}));
    }

    void findsTheTransferItMade_data()
    {
        QTest::addColumn<QList<Transfer>>("listed"); // newest first
        QTest::addColumn<qint64>("made");            // 0: none
        QTest::newRow("new and alike") << QList{transfer(9), transfer(5), transfer(3)} << qint64(9);
        QTest::newRow("alike ones before only") << QList{transfer(5), transfer(3)} << qint64(0);
        QTest::newRow("empty list") << QList<Transfer>() << qint64(0);
        QTest::newRow("another title")
            << QList{transfer(9, QStringLiteral("notes.bin")), transfer(5)} << qint64(0);
        QTest::newRow("another file count")
            << QList{transfer(9, QStringLiteral("notes.bin (+1)"), 3)} << qint64(0);
        QTest::newRow("another size")
            << QList{transfer(9, QStringLiteral("notes.bin (+1)"), 2, 5001)} << qint64(0);
        QTest::newRow("another retention")
            << QList{transfer(9, QStringLiteral("notes.bin (+1)"), 2, 5000, 30)} << qint64(0);
        // Listed below a transfer that was there before: older than the request, back in the list because
        // newer ones went (revoked or expired).
        QTest::newRow("older than one listed before") << QList{transfer(5), transfer(2)} << qint64(0);
        QTest::newRow("new ones above one that went") << QList{transfer(9), transfer(3)} << qint64(9);
        QTest::newRow("several alike: the oldest")
            << QList{transfer(11), transfer(10, QStringLiteral("other")), transfer(9), transfer(5)}
            << qint64(9);
    }
    void findsTheTransferItMade()
    {
        QFETCH(QList<Transfer>, listed);
        QFETCH(qint64, made);
        const std::optional<Transfer> found = request().madeIn(listed);
        QCOMPARE(found ? found->id : 0, made);
    }
};

QTEST_GUILESS_MAIN(TestCreationRequest)
#include "tst_creationrequest.moc"
