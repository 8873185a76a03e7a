/*
 * Runs FolderArchiver on real folders in temporary directories and checks what it leaves on disk.
 * initTestCase() sets the cache location and writes the source files once, before the first test.
 * Each test then prepares items, inspects or spoils the uploads folder, and calls the archiver's
 * own cleanup or sweep. The cleanup() slot deletes the uploads folder after each test, so a test
 * starts without one and builds the state it needs itself.
 */
#include "archivefiles.h"
#include "services/folderarchiver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace corvex;
using namespace corvex::test;

// The working folders the archives are made in: one each, private, cleaned up, and swept when left behind.
class TestWorkFolders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_cache;
    QTemporaryDir m_files;
    // Set once in initTestCase(). Tests compare its contents to show that nothing was written or
    // deleted through a link.
    QString m_outside; // a folder beside the dropped ones, which links point to

    QString path(const QString& relative) const { return m_files.filePath(relative); }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_cache.isValid() && m_files.isValid());
        // Has to come before the first use of the uploads folder, so that what the tests create
        // and delete lies in a temporary directory and not in the user's real cache.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
        writeFile(path("a/b/f.txt"), "file");
        // Two folders with the same name but different contents: a mix-up of their archives shows
        // in the text that is read back.
        writeFile(path("one/Photos/x.txt"), "first");
        writeFile(path("two/Photos/x.txt"), "second");
        writeFile(path("outside/secret.txt"), "must stay out");
        m_outside = path("outside");
    }

    void cleanup()
    {
        // No test leaves working folders behind.
        QDir(FolderArchiver::uploadsFolderPath()).removeRecursively();
    }

    void sameNamedFoldersGetTheirOwnWorkingFolders()
    {
        const QList<PreparedUploadItem> items =
            FolderArchiver::prepareItems({url("one/Photos"), url("two/Photos")});
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).originalName, QStringLiteral("Photos.zip"));
        QCOMPARE(items.at(1).originalName, QStringLiteral("Photos.zip"));
        QVERIFY(items.at(0).fileURL != items.at(1).fileURL);
        // Both archives are read only after both were made. If the second had been written over
        // the first, this would find "second" here.
        QCOMPARE(readArchive(items.at(0).fileURL.toLocalFile()).value("Photos/x.txt").content,
                 QByteArray("first"));
        QCOMPARE(readArchive(items.at(1).fileURL.toLocalFile()).value("Photos/x.txt").content,
                 QByteArray("second"));
        FolderArchiver::cleanup(items);
    }

    void cleanupIsIdempotent()
    {
        // One folder, which gets an archive, and one plain file, whose source must survive the
        // cleanup.
        const QList<PreparedUploadItem> items =
            FolderArchiver::prepareItems({url("one/Photos"), url("a/b/f.txt")});
        QVERIFY(QFile::remove(items.at(0).fileURL.toLocalFile()));
        FolderArchiver::cleanup(items); // archive already gone: the working folder still goes
        QCOMPARE(workingFolders(), QStringList());
        FolderArchiver::cleanup(items);
        FolderArchiver::cleanup({});
        // The plain file is the user's own source, so none of the cleanups above may have deleted
        // it.
        QVERIFY(QFileInfo::exists(path("a/b/f.txt")));
    }

    void unsafeUploadsFolderIsRefused_data()
    {
        QTest::addColumn<std::function<void(const QString&)>>("spoil");
        QTest::addColumn<bool>("needsRoot");
        // The function type is spelled out because QTest compares the type streamed into a row
        // with that of its column, and a bare lambda would not match.
        QTest::newRow("symbolic link") << std::function<void(const QString&)>([this](const QString& uploads) {
            QVERIFY(QFile::link(m_outside, uploads));
        }) << false;
        QTest::newRow("another user's folder")
            << std::function<void(const QString&)>([](const QString& uploads) {
                   QVERIFY(QDir().mkpath(uploads));
                   // Only root may give a folder away, hence the true in this row's needsRoot
                   // column.
                   QCOMPARE(::chown(QFile::encodeName(uploads).constData(), 65534, 65534), 0);
               })
            << true;
        QTest::newRow("a file") << std::function<void(const QString&)>([](const QString& uploads) {
            writeFile(uploads, "not a folder");
        }) << false;
    }
    void unsafeUploadsFolderIsRefused()
    {
        QFETCH(bool, needsRoot);
        if (needsRoot && ::geteuid() != 0)
            QSKIP("changing a folder's owner needs root");
        QFETCH(std::function<void(const QString&)>, spoil);
        const QString uploads = FolderArchiver::uploadsFolderPath();
        // Makes the parent only. The last part of the path must stay free, or the link in the
        // first row could not be created.
        QDir().mkpath(QFileInfo(uploads).path());
        spoil(uploads);
        const QStringList outsideBefore = QDir(m_outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        // The result is kept in a variable and checked later, because a failing QVERIFY returns at
        // once and would skip the removal below.
        bool refused = false;
        try {
            FolderArchiver::prepareItems({url("one/Photos")});
        } catch (const FolderArchiverError& error) {
            refused = error.kind() == FolderArchiverError::Kind::unreadableItem;
        }
        // Must happen before the checks: were the link still there, cleanup() would delete
        // recursively through it and empty the outside folder.
        QFile::remove(uploads); // the link or the file; a folder goes in cleanup()
        QVERIFY(refused);
        QCOMPARE(QDir(m_outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outsideBefore);
    }

    void looseUploadsFolderIsMadePrivate()
    {
        const QString uploads = FolderArchiver::uploadsFolderPath();
        QVERIFY(QDir().mkpath(uploads));
        // Sets the mode outright, since what mkpath() gives depends on the umask and might already
        // be private.
        QCOMPARE(::chmod(QFile::encodeName(uploads).constData(), 0755), 0);
        FolderArchiver::cleanup(FolderArchiver::prepareItems({url("one/Photos")}));
        // The mask keeps the permission bits and drops the file type, so the 0755 from above must
        // now read 0700.
        QCOMPARE(modeOf(uploads) & 0777, mode_t(0700));
    }

    void sweepRemovesLeftoversButNotFoldersInUse()
    {
        const QString uploads = FolderArchiver::uploadsFolderPath();
        // In use here: prepared and not yet cleaned up.
        const QList<PreparedUploadItem> inUse = FolderArchiver::prepareItems({url("one/Photos")});
        // Remembered now, to check after the cleanup that the whole folder went and not just the
        // archive in it.
        const QString inUseFolder = QFileInfo(inUse.first().fileURL.toLocalFile()).path();
        // In use by another process, which holds it the way the archiver does.
        writeFile(uploads + "/OTHER/Photos.zip", "theirs");
        QProcess holder;
        // flock runs the command only once it has the lock, so "held" on its output proves that
        // the lock is in place. cat then keeps the process, and with it the lock, alive.
        holder.start(QStringLiteral("flock"),
                     {QStringLiteral("--shared"), uploads + "/OTHER", QStringLiteral("-c"),
                      QStringLiteral("echo held; exec cat >/dev/null")});
        // Without this wait the sweep could run before the lock is taken and rightly remove OTHER.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readAll(), QByteArray("held\n"));
        // Left behind by a run that was killed, however recent.
        writeFile(uploads + "/LEFTOVER/Photos.zip", "new");
        writeFile(uploads + "/stale-file", "not a working folder");
        // A sweep that followed this link would reach secret.txt, which is checked below.
        QVERIFY(QFile::link(m_outside, uploads + "/stale-link"));

        FolderArchiver::removeLeftoverArchives();

        // The holder lets go when its input ends.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(!QFileInfo::exists(uploads + "/LEFTOVER"));
        QVERIFY(QFileInfo::exists(inUse.first().fileURL.toLocalFile()));
        QVERIFY(QFileInfo::exists(uploads + "/OTHER/Photos.zip"));
        QVERIFY(QFileInfo::exists(uploads + "/stale-file"));
        QVERIFY(QFileInfo::exists(path("outside/secret.txt")));

        // Once cleaned up, the folder is no longer held; the other process's lock ended with it.
        FolderArchiver::cleanup(inUse);
        QVERIFY(!QFileInfo::exists(inUseFolder));
        // OTHER is unchanged but for its lock, so its removal now shows that the lock alone
        // protected it before.
        FolderArchiver::removeLeftoverArchives();
        QVERIFY(!QFileInfo::exists(uploads + "/OTHER"));
    }

    void sweepWithoutUploadsFolderDoesNothing()
    {
        // The cleanup() after the previous test removed the folder; the sweep must neither fail
        // without it nor create it.
        FolderArchiver::removeLeftoverArchives();
        QVERIFY(!QFileInfo::exists(FolderArchiver::uploadsFolderPath()));
    }
};

QTEST_GUILESS_MAIN(TestWorkFolders)
#include "tst_workfolders.moc"
