// The record of an unfinished upload job on disk: what it keeps, who may read it, that a write cut short
// leaves the previous record whole, and that records it cannot trust are dropped.

#include "services/uploadjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

using namespace corvex;

namespace {

// A record with every field set, and names a JSON writer could mangle.
UploadJobRecord fullRecord()
{
    // Values at the edges of what a record must hold exactly. The device number is above the
    // signed 64-bit range, the inode loses its low bits if it passes through a double, and the
    // nanoseconds are the largest below one second.
    const FileStamp stamp{.device = 0xFFFF'FFFF'FFFF'FF01ULL,
                          .inode = (1ULL << 60) + 3,
                          .size = 15 * 1024 * 1024,
                          .modifiedSeconds = 1'700'000'000,
                          .modifiedNanoseconds = 999'999'999};
    // Size and date are derived from the stamp, so they agree with what load() gives back. The %1
    // in the name would be taken for a placeholder if the text went through QString::arg.
    PreparedUploadItem file{
        .fileURL = QUrl::fromLocalFile(QStringLiteral("/home/ann/r\u00e9sum\u00e9 %1.pdf")),
        .originalName = QStringLiteral("r\u00e9sum\u00e9 %1.pdf"),
        .fileSize = stamp.size,
        .modificationDate = stamp.modificationDate(),
        .fileStamp = stamp,
        .sourceURL = QUrl::fromLocalFile(QStringLiteral("/home/ann/r\u00e9sum\u00e9 %1.pdf"))};
    FileStamp archiveStamp = stamp;
    // Differs from the first item's size, so items that get mixed up are noticed. It also gives
    // this stamp a text of its own that a row of untrustedRecordIsDropped_data can replace.
    archiveStamp.size = 4096;
    // An archive made for the upload: the file to send is not the folder the user chose, so
    // fileURL and sourceURL differ and both must be kept.
    PreparedUploadItem archive{.fileURL = QUrl::fromLocalFile(
                                   QStringLiteral("/home/ann/.cache/corvex/Corvex-uploads/AB/photos.zip")),
                               .originalName = QStringLiteral("photos.zip"),
                               .fileSize = archiveStamp.size,
                               .modificationDate = archiveStamp.modificationDate(),
                               .isTemporary = true,
                               .fileStamp = archiveStamp,
                               .sourceURL = QUrl::fromLocalFile(QStringLiteral("/home/ann/photos"))};
    // Item numbers here are positions in `items`, so 0 and 1 are the valid ones. Several rows of
    // untrustedRecordIsDropped_data find these literals in the encoded text and replace them;
    // change a value here and its row must follow.
    return UploadJobRecord{
        .account = QStringLiteral("ann@example.com"),
        .urls = {file.sourceURL, archive.sourceURL},
        .items = {file, archive},
        .sessionId = QStringLiteral("mac_0123456789ABCDEF"),
        .confirmed = {{0, UploadedFileResult{.fileId = QStringLiteral("f0_12345678"),
                                             .originalName = file.originalName,
                                             .storedName = QStringLiteral("stored.pdf"),
                                             .fileSize = stamp.size,
                                             .mimeType = QStringLiteral("application/pdf")}}},
        .unansweredAssemble = AssembleRequest{.item = 1,
                                              .fileId = QStringLiteral("f1_9abcdef0"),
                                              .fingerprint = QStringLiteral("0f1e2d3c4b5a6978")},
        // Ids past 2^53 too: the service's ids are 64-bit.
        .unansweredCreation = CreationRequest{.title = QStringLiteral("r\u00e9sum\u00e9 %1.pdf (+1)"),
                                              .filesCount = 2,
                                              .totalSize = 8192,
                                              .retentionDays = 7,
                                              .listedBefore = {41, 9007199254740993}},
        .title = QStringLiteral("r\u00e9sum\u00e9 %1.pdf (+1)"),
        .retentionDays = 7,
        .sendEmailReceipt = true,
        .paused = true,
    };
}

mode_t modeOf(const QString& path)
{
    struct stat status;
    // A path that cannot be examined gives mode 0, which no test expects, so a missing file fails
    // the comparison.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // Drops the file type and keeps the permission bits: a folder's 040700 becomes 0700.
    return status.st_mode & 07777;
}

} // namespace

class TestUploadJournal : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;
    // Lies in a subfolder that does not exist at first, so save() has to create it.
    QString journalPath() const { return m_state.filePath(QStringLiteral("corvex/upload-job.json")); }

private slots:
    void init()
    {
        QVERIFY(m_state.isValid());
        // Also runs before each data row, so no record is left over from an earlier one.
        QDir(m_state.filePath(QStringLiteral("corvex"))).removeRecursively();
    }

    void recordComesBackAsWritten()
    {
        const UploadJournal journal(journalPath());
        QVERIFY(!journal.load());
        QVERIFY(journal.save(fullRecord()));
        QCOMPARE(journal.load(), fullRecord());
        // The items are whole again: the size and date that name the file to the service come with them.
        QCOMPARE(journal.load()->items[1].fileSize, 4096);
        QCOMPARE(journal.load()->items[1].modificationDate, fullRecord().items[1].modificationDate);

        // The second record drops the unanswered assemble and empties a list, so a value left over
        // from the first would show. The creation request stays set with no ids listed, which must
        // not come back as no request at all.
        UploadJobRecord next = fullRecord();
        next.paused = false;
        next.confirmed.insert(1, next.confirmed[0]);
        next.unansweredAssemble.reset();
        next.unansweredCreation->listedBefore.clear();
        QVERIFY(journal.save(next));
        QCOMPARE(journal.load(), next);
        // Must take the file away, not just empty it.
        journal.remove();
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(!journal.load());
    }

    void onlyTheUserMayReadIt()
    {
        // A folder that exists open to others is closed.
        QVERIFY(QDir().mkpath(m_state.filePath(QStringLiteral("corvex"))));
        // Sets the mode explicitly because the umask decides what mkpath creates.
        QVERIFY(::chmod(QFile::encodeName(m_state.filePath(QStringLiteral("corvex"))).constData(), 0755) ==
                0);
        // With no mask to narrow the modes, 0700 and 0600 can come only from the journal itself.
        // The old mask is put back before the result is checked, since a failing QVERIFY returns
        // at once and would leave the mask open for later tests.
        const mode_t umask = ::umask(0);
        const UploadJournal journal(journalPath());
        const bool saved = journal.save(fullRecord());
        ::umask(umask);
        QVERIFY(saved);
        QCOMPARE(modeOf(m_state.filePath(QStringLiteral("corvex"))), mode_t(0700));
        QCOMPARE(modeOf(journalPath()), mode_t(0600));
    }

    void defaultPathFollowsTheStateHome()
    {
        // Kept so that the variable can be put back at the end. The checks in between work because
        // defaultPath() reads the environment on each call.
        const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", "/srv/state");
        QCOMPARE(UploadJournal::defaultPath(), QStringLiteral("/srv/state/corvex/upload-job.json"));
        qputenv("XDG_STATE_HOME", "relative/state"); // not absolute: ignored, as the base directory rules say
        QCOMPARE(UploadJournal::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/state/corvex/upload-job.json"));
        qputenv("XDG_STATE_HOME", stateHome);
    }

    void writeCutShortLeavesThePreviousRecord()
    {
        const UploadJournal journal(journalPath());
        QVERIFY(journal.save(fullRecord()));
        // The raw bytes are kept as well, because a rewritten file could decode to the same
        // record.
        const QByteArray before = [&] {
            QFile file(journalPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        // The disk takes 100 bytes of the new record and no more.
        UploadJobRecord next = fullRecord();
        // Makes the new record differ from the old one, so loading shows which of the two is on
        // disk.
        next.paused = false;
        struct rlimit limit;
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
        const struct rlimit small
        {
            // Only the soft limit is lowered. A process without privileges cannot raise its hard
            // limit again, so the old value could not be restored.
            100, limit.rlim_max
        };
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error that save() can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        // Has to be announced before save() runs; the test also fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("record cannot be written"));
        // The limit holds for the whole process, including a test log written to a file, so it is
        // lifted before the next check can print something.
        const bool saved = journal.save(next);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!saved);
        QFile file(journalPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(journal.load(), fullRecord());
        // Nothing of the attempt is left beside it.
        QCOMPARE(QDir(m_state.filePath(QStringLiteral("corvex"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("upload-job.json")});
    }

    void untrustedRecordIsDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The rows below damage this text by replacing parts of it, which relies on its exact
        // spelling, such as the space after a colon. A replacement that finds nothing leaves a
        // valid record, and the row then fails because it loads.
        const QByteArray good = UploadJournal::encode(fullRecord());
        QTest::newRow("not JSON") << QByteArray("{\"format\": \"corvex-upload-job\", \"vers");
        // The length is passed because the data begins with a zero byte; measured as a C string it
        // would be empty and repeat the next row.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("an array") << QByteArray("[1, 2, 3]");
        // replace() changes the array it is called on, so each row works on its own copy.
        QTest::newRow("another program's")
            << QByteArray(good).replace("corvex-upload-job", "someone-elses-format");
        QTest::newRow("a later version") << QByteArray(good).replace("\"version\": 1", "\"version\": 2");
        QTest::newRow("no account") << QByteArray(good).replace("ann@example.com", "");
        QTest::newRow("no session") << QByteArray(good).replace("mac_0123456789ABCDEF", "");
        QTest::newRow("a remote file")
            << QByteArray(good).replace("file:///home/ann/photos", "https://x/photos");
        QTest::newRow("a confirmed file of no item")
            << QByteArray(good).replace("\"item\": 0", "\"item\": 5");
        // With two items, 2 is the first position past the end, so this row catches a bound that
        // is off by one.
        QTest::newRow("an unanswered assemble of no item")
            << QByteArray(good).replace("\"item\": 1", "\"item\": 2");
        QTest::newRow("an unanswered assemble without its file id")
            << QByteArray(good).replace("f1_9abcdef0", "");
        QTest::newRow("an unanswered creation without its files")
            << QByteArray(good).replace("\"files_count\": 2", "\"files_count\": 0");
        QTest::newRow("an unanswered creation listing a name") << QByteArray(good).replace("41,", "\"41\",");
        QTest::newRow("a stamp without its size")
            << QByteArray(good).replace("\"size\": 4096", "\"size\": \"big\"");
    }
    void untrustedRecordIsDropped()
    {
        QFETCH(QByteArray, bytes);
        // Shows first that the undamaged record decodes, so a rejected row is rejected for its
        // damage.
        QVERIFY(UploadJournal::decode(UploadJournal::encode(fullRecord())));
        // init() has removed the folder, and opening a file for writing does not create one.
        QVERIFY(QDir().mkpath(m_state.filePath(QStringLiteral("corvex"))));
        QFile file(journalPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        QTest::ignoreMessage(QtWarningMsg, "the unfinished upload's record cannot be read; it is dropped");
        QVERIFY(!UploadJournal(journalPath()).load());
        // load() deletes the file it rejects, so the next start does not meet the same record
        // again.
        QVERIFY(!QFile::exists(journalPath()));
    }
};

QTEST_GUILESS_MAIN(TestUploadJournal)
#include "tst_uploadjournal.moc"
