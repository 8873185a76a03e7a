/*
 * Builds a tree of real files, links, a pipe and names that aren't UTF-8, then checks what
 * FolderArchiver makes of URLs into it: plain files are passed on as they are, folders become zip
 * archives in working folders below the cache directory. Archives are read back entry by entry and
 * also with the external unzip tool. initTestCase() writes the tree once and the tests share it,
 * so a test must not change what another one reads. The cache location has to be set before the
 * first archive is made. Failing calls are expected to leave no working folder.
 */
#include "archivefiles.h"
#include "models/l10n.h"
#include "services/chunkprotocol.h"
#include "services/folderarchiver.h"
#include "services/localpath.h"
#include "watchdog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvex;
using namespace corvex::test;

namespace {

// The size must be a multiple of 4, as the buffer is filled in 32-bit words: 65536 bytes are 16384
// words. Random bytes don't compress, which the check on scan.bin relies on.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray sourceText(int lines)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text +=
            "    int value" + QByteArray::number(i) + " = compute(" + QByteArray::number(i * 7 % 13) + ");\n";
    return text;
}

// A file that can't be opened reads as empty, just like one without any bytes.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Holds two temporary directories for the whole run, one as the cache and one for the source tree;
// both are deleted with the object.
class TestFolderArchiver : public QObject
{
    Q_OBJECT

    QTemporaryDir m_cache;
    // The source tree. Tests also check that the user's files in it survive cleanup.
    QTemporaryDir m_files;

    QString path(const QString& relative) const { return m_files.filePath(relative); }
    // Joins bytes without decoding them. A name such as "caf\xe9" can't go through path(), since a
    // QString wouldn't keep the lone E9 byte.
    QByteArray rawPath(const QByteArray& relative) const
    {
        return QFile::encodeName(m_files.path()) + '/' + relative;
    }
    // Leaves "." and ".." and a trailing slash in place, which the tests on duplicates and missing
    // folders need.
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_cache.isValid() && m_files.isValid());
        // Must come before the first call that asks for the uploads folder, or archives would land
        // in the real cache of the user running the test.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
        // libzip draws its temporary file names from libcrypto, which keeps random state per thread and
        // frees it when the thread ends. Pool threads that end as soon as they are idle release it before
        // the process exits, where LeakSanitizer would count it as a leak.
        QThreadPool::globalInstance()->setExpiryTimeout(0);
        // The default comes first because the QLocale() on the next line reads it. Fixing the
        // language keeps the messages independent of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        L10n::installTranslator(QLocale());

        // Photos: a bit of everything that can be in a folder.
        writeFile(path("Photos/notes.txt"), sourceText(2000));
        writeFile(path("Photos/.hidden"), "not left out");
        writeFile(path("Photos/raw/IMG_0001.jpg"), sourceText(500)); // stored for its name alone
        // Neither name nor extension hints at compressed data here, so storing it has to be
        // decided from the content.
        writeFile(path("Photos/raw/scan.bin"), randomBytes(64 * 1024));
        writeFile(path("Photos/raw/small.bin"), "tiny");
        writeFile(path("Photos/\u00c9t\u00e9 2024/caf\u00e9.txt"), "UTF-8 names");
        // Two levels without a file: they survive only if folders get entries of their own.
        QVERIFY(QDir().mkpath(path("Photos/empty/nested-empty")));
        writeFile(path("Photos/zero.txt"), {});
        writeFile(path("outside/secret.txt"), "must stay out");
        // Of the links made here, only this one and "dot" are expected in the archive.
        QVERIFY(QFile::link("notes.txt", path("Photos/link-inside")));
        QVERIFY(QFile::link("../outside/secret.txt", path("Photos/escape")));
        QVERIFY(QFile::link(path("outside/secret.txt"), path("Photos/absolute")));
        // Its target lies within the folder, yet it is left out like the other absolute link:
        // unpacked elsewhere, it would still point to this place.
        QVERIFY(QFile::link(path("Photos/notes.txt"), path("Photos/absolute-inside")));
        QVERIFY(QFile::link("no-such-file", path("Photos/dangling")));
        QVERIFY(QFile::link("../outside", path("Photos/escape-folder")));
        // Each link stays inside as written, but together they lead out: dot/.. is the folder's parent.
        QVERIFY(QFile::link(".", path("Photos/dot")));
        // Read as text this is Photos/outside/secret.txt, within the folder. Followed on disk, dot
        // is Photos itself, its parent is the root of the tree, and the link reaches the real
        // secret.txt.
        QVERIFY(QFile::link("dot/../outside/secret.txt", path("Photos/chained")));
        // Opening a pipe for reading blocks until something writes to it, so an archiver that
        // tried to read this entry would hang. It isn't among the expected entries.
        QCOMPARE(::mkfifo(QFile::encodeName(path("Photos/pipe")).constData(), 0600), 0);

        writeFile(path("a/b/f.txt"), "file");
        // 2025-03-04 10:20:30.1235 UTC: shown to the millisecond, rounded.
        const timespec fileTime{.tv_sec = 1741083630, .tv_nsec = 123500000};
        // Access time and modification time, in the order utimensat takes them. They are set after
        // writing, because a write would move the modification time again.
        const timespec fileTimes[2] = {fileTime, fileTime};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path("a/b/f.txt")).constData(), fileTimes, 0), 0);
        writeFile(path("one/Photos/x.txt"), "first");
        writeFile(path("two/Photos/x.txt"), "second");
        writeFile(path("empty.txt"), {});

        // Names in Latin-1, as old archives and shared drives have them: not UTF-8.
        QVERIFY(QDir().mkpath(path("legacy")));
        writeRawFile(rawPath("legacy/caf\xe9.txt"), "single");
        // Plain system calls take the name as bytes. mkdir makes one level at a time, so the outer
        // folder must come before the one inside it.
        QCOMPARE(::mkdir(rawPath("legacy/Fold\xe9r").constData(), 0755), 0);
        writeRawFile(rawPath("legacy/Fold\xe9r/caf\xe9.txt"), "in a folder");
        QCOMPARE(::mkdir(rawPath("legacy/Fold\xe9r/Sub\xff\xfe").constData(), 0755), 0);
        writeRawFile(rawPath("legacy/Fold\xe9r/Sub\xff\xfe/r\xe9sum\xe9.txt"), "nested");
        writeRawFile(rawPath("legacy/Fold\xe9r/ok.txt"), "plain");
        QVERIFY(QDir().mkpath(path("twins")));
        // E9 and E8 are different bytes on disk, but both are shown as U+FFFD, which gives the two
        // files one archive name.
        writeRawFile(rawPath("twins/caf\xe9.txt"), "Latin-1");
        writeRawFile(rawPath("twins/caf\xe8.txt"), "another");
    }

    // Qt Test calls this after each test function and each data row, also after a failed one, so
    // leftovers can't upset a later check that no working folders exist.
    void cleanup()
    {
        // No test leaves working folders behind.
        QDir(FolderArchiver::uploadsFolderPath()).removeRecursively();
    }

    void emptyListGivesNothing() { QCOMPARE(FolderArchiver::prepareItems({}).size(), 0); }

    // In the rows with dots the untidy URL comes first, so the item that is kept must still show
    // the resolved URL and not just the first one given.
    void duplicatesAreDroppedAfterResolvingDots_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::newRow("same file twice") << QList<QUrl>{url("a/b/f.txt"), url("a/b/f.txt")};
        QTest::newRow("through ..") << QList<QUrl>{url("a/b/../b/f.txt"), url("a/b/f.txt")};
        QTest::newRow("through .") << QList<QUrl>{url("a/./b/f.txt"), url("a/b/f.txt")};
    }
    void duplicatesAreDroppedAfterResolvingDots()
    {
        QFETCH(QList<QUrl>, urls);
        const QList<PreparedUploadItem> items = FolderArchiver::prepareItems(urls);
        QCOMPARE(items.size(), 1);
        const PreparedUploadItem& item = items.first();
        QCOMPARE(item.fileURL, url("a/b/f.txt"));
        QCOMPARE(item.originalName, QStringLiteral("f.txt"));
        QCOMPARE(item.fileSize, 4);
        // The file's 123.5 ms round up to 124.
        QCOMPARE(item.modificationDate, QDateTime::fromMSecsSinceEpoch(1741083630124));
        QCOMPARE(item.isTemporary, false);
        QCOMPARE(item.securityScopedSourceURL, std::nullopt);
    }

    // The file's time to the nanosecond, rounded to the nearest millisecond with halves away from zero,
    // names the file to the service: another client must come to the same fingerprint.
    void modificationTimeIsRoundedToTheMillisecond_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("nanoseconds");
        QTest::addColumn<qint64>("milliseconds");

        // 1 s and 500000 ns are 1000.5 ms, which rounds up to 1001.
        QTest::newRow("1.0005 s, a half") << qint64(1) << qint64(500000) << qint64(1001);
        QTest::newRow("just below a half") << qint64(1) << qint64(499999) << qint64(1000);
        QTest::newRow("up into the next second") << qint64(1) << qint64(999999999) << qint64(2000);
        QTest::newRow("whole milliseconds")
            << qint64(1741083630) << qint64(123000000) << qint64(1741083630123);
        QTest::newRow("2025, above a half")
            << qint64(1741083630) << qint64(123600001) << qint64(1741083630124);
        // The nanoseconds count forward from the second even before 1970: -1 s plus 999500000 ns
        // is -0.5 ms, and a half goes away from zero to -1. In the last row -2 s plus 500000 ns is
        // -1999.5 ms, giving -2000.
        QTest::newRow("-0.0005 s, a half") << qint64(-1) << qint64(999500000) << qint64(-1);
        QTest::newRow("-0.0004 s") << qint64(-1) << qint64(999600000) << qint64(0);
        QTest::newRow("-0.0006 s") << qint64(-1) << qint64(999400000) << qint64(-1);
        QTest::newRow("-1.9995 s, a half") << qint64(-2) << qint64(500000) << qint64(-2000);
    }
    void modificationTimeIsRoundedToTheMillisecond()
    {
        QFETCH(qint64, seconds);
        QFETCH(qint64, nanoseconds);
        QFETCH(qint64, milliseconds);
        // Rewritten for each row before its time is set. The five bytes matter only as the size
        // that goes into the fingerprint.
        writeFile(path("times/a.txt"), "hello");
        const timespec when{.tv_sec = time_t(seconds), .tv_nsec = long(nanoseconds)};
        const timespec times[2] = {when, when};
        // Needs a temporary directory on a file system that keeps nanoseconds and times before
        // 1970.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path("times/a.txt")).constData(), times, 0), 0);

        const QList<PreparedUploadItem> items = FolderArchiver::prepareItems({url("times/a.txt")});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().modificationDate.toMSecsSinceEpoch(), milliseconds);
        // The fingerprint is recomputed here by hand: name, size and milliseconds joined with "|",
        // hashed with SHA-256 and cut to the first 32 of 64 hex digits. The first row hashes
        // "a.txt|5|1001". A millisecond of difference gives another fingerprint.
        const QByteArray named = "a.txt|5|" + QByteArray::number(milliseconds);
        QCOMPARE(chunkprotocol::computeFingerprint(items.first().originalName, items.first().fileSize,
                                                   items.first().modificationDate),
                 QString::fromLatin1(
                     QCryptographicHash::hash(named, QCryptographicHash::Sha256).toHex().left(32)));
    }

    // Every byte but "/" and NUL can be in a file name; a file URL carries each one there and back.
    void localPathsKeepEveryByte()
    {
        QByteArray name;
        // Collects 254 bytes: 1 to 255 without the slash. The path is only converted, never
        // created on disk.
        for (int byte = 1; byte < 256; ++byte) {
            if (byte != '/')
                name += char(byte);
        }
        const QByteArray path = "/tmp/" + name + "/\xe9";
        QCOMPARE(localpath::fromURL(localpath::toURL(path)), path);
        QCOMPARE(localpath::toURL(path), rawURL(path));
        // For a name in valid UTF-8 the result equals Qt's own file URL, and "#" stays part of the
        // name instead of starting a fragment.
        QCOMPARE(localpath::toURL("/tmp/caf\xc3\xa9 #1.txt"),
                 QUrl::fromLocalFile(QStringLiteral("/tmp/caf\u00e9 #1.txt")));
        // Works on bytes: "." goes, ".." takes the component before it along, and doubled and
        // trailing slashes are dropped, while the FF byte stays.
        QCOMPARE(localpath::standardized("/a/./b\xe9/../c\xff//d/"), QByteArray("/a/c\xff/d"));
        // A URL that isn't a local file gives an empty path.
        QCOMPARE(localpath::fromURL(QUrl(QStringLiteral("https://example.com/a.txt"))), QByteArray());
        // One replacement per invalid byte, not per broken sequence: the cut-off E2 82 gives two.
        // The complete four-byte sequence is kept as one character.
        QCOMPARE(localpath::displayName("caf\xe9 \xe2\x82 \xf0\x9f\x98\x80.txt"),
                 QStringLiteral("caf\ufffd \ufffd\ufffd \U0001F600.txt"));
    }

    // A file whose name is not UTF-8 is read through its own bytes; its name is shown and sent with each
    // such byte replaced by U+FFFD.
    void fileNamedInLatin1()
    {
        const QByteArray file = rawPath("legacy/caf\xe9.txt");
        const QList<PreparedUploadItem> items = FolderArchiver::prepareItems({rawURL(file)});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().originalName, QStringLiteral("caf\ufffd.txt"));
        QCOMPARE(items.first().fileURL, rawURL(file));
        // The size of "single": the file was found through its raw name.
        QCOMPARE(items.first().fileSize, 6);
        QCOMPARE(items.first().isTemporary, false);
    }

    // Inside a folder, and for the folder itself: read through their bytes, archived under the names shown.
    void folderWithNamesInLatin1()
    {
        const QList<PreparedUploadItem> items =
            FolderArchiver::prepareItems({rawURL(rawPath("legacy/Fold\xe9r"))});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().originalName, QStringLiteral("Fold\ufffdr.zip"));
        const QMap<QString, ArchiveEntry> entries = readArchive(items.first().fileURL.toLocalFile());
        // The map sorts its keys, so the capital S comes before the small letters; the order
        // within the archive isn't checked here. Names of folders end in a slash.
        QCOMPARE(entries.keys(), (QStringList{
                                     QStringLiteral("Fold\ufffdr/"),
                                     QStringLiteral("Fold\ufffdr/Sub\ufffd\ufffd/"),
                                     QStringLiteral("Fold\ufffdr/Sub\ufffd\ufffd/r\ufffdsum\ufffd.txt"),
                                     QStringLiteral("Fold\ufffdr/caf\ufffd.txt"),
                                     QStringLiteral("Fold\ufffdr/ok.txt"),
                                 }));
        QCOMPARE(entries.value(QStringLiteral("Fold\ufffdr/caf\ufffd.txt")).content,
                 QByteArray("in a folder"));
        QCOMPARE(entries.value(QStringLiteral("Fold\ufffdr/Sub\ufffd\ufffd/r\ufffdsum\ufffd.txt")).content,
                 QByteArray("nested"));
        QCOMPARE(entries.value(QStringLiteral("Fold\ufffdr/ok.txt")).content, QByteArray("plain"));
        FolderArchiver::cleanup(items);
    }

    // Two names that differ only in such bytes would be archived under the same name: one would hide the
    // other, so the archive is refused, naming the entry.
    void namesShownAlikeAreRefused()
    {
        // The call must throw; coming back from it reaches QFAIL, which ends the test as failed.
        try {
            FolderArchiver::prepareItems({url("twins")});
            QFAIL("two entries of the same name must fail the archive");
        } catch (const FolderArchiverError& error) {
            QCOMPARE(error.kind(), FolderArchiverError::Kind::zipCreationFailed);
            QCOMPARE(error.payload(), QStringLiteral("twins/caf\ufffd.txt: File exists"));
        }
        // Checked before the cleanup() slot runs, so the failing call itself must have removed its
        // working folder.
        QCOMPARE(workingFolders(), QStringList());
    }

    void folderBecomesAnArchiveInItsOwnWorkingFolder()
    {
        // The folder stands between two files to show that the items come back in the order given.
        const QList<PreparedUploadItem> items =
            FolderArchiver::prepareItems({url("a/b/f.txt"), url("Photos"), url("one/Photos/x.txt")});
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0).originalName, QStringLiteral("f.txt"));
        QCOMPARE(items.at(2).originalName, QStringLiteral("x.txt"));

        const PreparedUploadItem& archive = items.at(1);
        QCOMPARE(archive.originalName, QStringLiteral("Photos.zip"));
        QCOMPARE(archive.isTemporary, true);
        QCOMPARE(archive.securityScopedSourceURL, std::nullopt);
        const QFileInfo file(archive.fileURL.toLocalFile());
        QCOMPARE(file.fileName(), QStringLiteral("Photos.zip"));
        // Size and date describe the zip file, not the folder it was made from.
        QCOMPARE(archive.fileSize, file.size());
        QVERIFY(archive.fileSize > 0);
        QCOMPARE(archive.modificationDate, file.lastModified());

        const QFileInfo workFolder(file.path());
        // Only capital hex digits match, so a UUID in lower case would fail here.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(uuid.match(workFolder.fileName()).hasMatch(), qPrintable(workFolder.fileName()));
        QCOMPARE(workFolder.path(), FolderArchiver::uploadsFolderPath());
        QCOMPARE(FolderArchiver::uploadsFolderPath(), m_cache.filePath("corvex/Corvex-uploads"));
        // Only the owner may enter either folder; the mask drops the file type bits before the
        // comparison.
        QCOMPARE(modeOf(FolderArchiver::uploadsFolderPath()) & 0777, mode_t(0700));
        QCOMPARE(modeOf(workFolder.filePath()) & 0777, mode_t(0700));

        // Gets all three items, the two plain files included. It must delete the archive and its
        // working folder, but neither the shared uploads folder nor the files the user chose.
        FolderArchiver::cleanup(items);
        QVERIFY(!QFileInfo::exists(file.filePath()));
        QVERIFY(!QFileInfo::exists(workFolder.filePath()));
        QVERIFY(QFileInfo(FolderArchiver::uploadsFolderPath()).isDir());
        // The user's own files are never touched.
        QVERIFY(QFileInfo::exists(path("a/b/f.txt")));
        QVERIFY(QFileInfo::exists(path("one/Photos/x.txt")));
    }

    void archiveHoldsTheFolderUnderItsName()
    {
        // zipDirectory() hands over the archive without an item to pass to
        // FolderArchiver::cleanup(), so the cleanup() slot removes it after the test.
        const QString archive = FolderArchiver::zipDirectory(url("Photos")).toLocalFile();

        QProcess unzip;
        // With -t the tool unpacks each entry in memory and compares checksums, a check by a
        // second zip implementation. The test needs unzip to be installed.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
        QVERIFY(unzip.waitForFinished(30000));
        QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardOutput().constData());

        const QMap<QString, ArchiveEntry> entries = readArchive(archive);
        // Left out are the pipe, the dangling link, both absolute links and the three that lead
        // outside. Hidden files, empty folders and the empty file are kept: a file without bytes
        // is refused only when it is chosen by itself.
        const QStringList expected = {
            "Photos/",
            "Photos/.hidden",
            "Photos/dot",
            "Photos/empty/",
            "Photos/empty/nested-empty/",
            "Photos/link-inside",
            "Photos/notes.txt",
            "Photos/raw/",
            "Photos/raw/IMG_0001.jpg",
            "Photos/raw/scan.bin",
            "Photos/raw/small.bin",
            "Photos/zero.txt",
            "Photos/\u00c9t\u00e9 2024/",
            "Photos/\u00c9t\u00e9 2024/caf\u00e9.txt",
        };
        QStringList names = entries.keys();
        std::sort(names.begin(), names.end());
        QStringList sortedExpected = expected;
        // Both lists are sorted, so the check is about which entries exist, not how they are
        // ordered.
        std::sort(sortedExpected.begin(), sortedExpected.end());
        QCOMPARE(names, sortedExpected);

        QCOMPARE(entries.value("Photos/notes.txt").content, sourceText(2000));
        QCOMPARE(entries.value("Photos/notes.txt").method, ZIP_CM_DEFLATE);
        QCOMPARE(entries.value("Photos/\u00c9t\u00e9 2024/caf\u00e9.txt").content, QByteArray("UTF-8 names"));
        // Already compressed: by name, and by content for a name that says nothing.
        QCOMPARE(entries.value("Photos/raw/IMG_0001.jpg").method, ZIP_CM_STORE);
        QCOMPARE(entries.value("Photos/raw/scan.bin").method, ZIP_CM_STORE);
        QCOMPARE(entries.value("Photos/raw/scan.bin").content, readFile(path("Photos/raw/scan.bin")));

        // A link is archived as a link: its entry holds the target's path as content, and the mode
        // marks it as a symbolic link.
        const ArchiveEntry link = entries.value("Photos/link-inside");
        QVERIFY(S_ISLNK(link.mode));
        QCOMPARE(link.content, QByteArray("notes.txt"));
        QVERIFY(S_ISDIR(entries.value("Photos/empty/").mode));
        QVERIFY(S_ISREG(entries.value("Photos/notes.txt").mode));
    }

    void unpackedArchiveMatchesTheFolder()
    {
        const QString archive = FolderArchiver::zipDirectory(url("Photos")).toLocalFile();
        QTemporaryDir target;
        QProcess unzip;
        // Unpacks into a fresh directory, so what is found there can only come from the archive.
        unzip.start(QStringLiteral("unzip"),
                    {QStringLiteral("-q"), archive, QStringLiteral("-d"), target.path()});
        QVERIFY(unzip.waitForFinished(30000));
        QCOMPARE(unzip.exitCode(), 0);

        QVERIFY(QFileInfo(target.filePath("Photos/empty/nested-empty")).isDir());
        // The stored target is relative, so the unpacked link leads to the unpacked copy of
        // notes.txt and not back to the source folder.
        QCOMPARE(QFileInfo(target.filePath("Photos/link-inside")).symLinkTarget(),
                 QFileInfo(target.filePath("Photos/notes.txt")).absoluteFilePath());
        QCOMPARE(readFile(target.filePath("Photos/notes.txt")), sourceText(2000));
        QCOMPARE(readFile(target.filePath("Photos/raw/IMG_0001.jpg")),
                 readFile(path("Photos/raw/IMG_0001.jpg")));
        QVERIFY(!QFileInfo::exists(target.filePath("Photos/escape")));
        QVERIFY(!QFileInfo::exists(target.filePath("Photos/chained")));
    }

    void emptyFileFailsTheCallAndRemovesEarlierArchives()
    {
        try {
            // Two folders come before the empty file, both named Photos, so their archives would
            // collide if they shared a working folder. The readable file at the end must not
            // rescue the call.
            FolderArchiver::prepareItems(
                {url("Photos"), url("one/Photos"), url("empty.txt"), url("a/b/f.txt")});
            QFAIL("an empty file must fail preparation");
        } catch (const FolderArchiverError& error) {
            QCOMPARE(error.kind(), FolderArchiverError::Kind::emptyFile);
            QCOMPARE(error.payload(), QStringLiteral("empty.txt"));
            QCOMPARE(error.errorDescription(), L10n::fmt("error_empty_file", QStringLiteral("empty.txt")));
        }
        // Nothing is returned when the call throws, so the caller has no items to clean up; the
        // call has to do it.
        QCOMPARE(workingFolders(), QStringList());
    }

    // Each list starts with a good folder, so there can be an archive to take back when the second
    // location fails.
    void unreadableLocations_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << QList<QUrl>{url("Photos"), url("nope.txt")} << "nope.txt";
        // The slash at the end isn't part of the name reported.
        QTest::newRow("missing folder") << QList<QUrl>{url("Photos"), url("gone/")} << "gone";
        // Has no local path to take a name from, so the whole URL is reported, with the same
        // reason as for a missing file.
        QTest::newRow("not a file URL")
            << QList<QUrl>{url("Photos"), QUrl("https://example.com/a.txt")} << "https://example.com/a.txt";
    }
    void unreadableLocations()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, name);
        try {
            FolderArchiver::prepareItems(urls);
            QFAIL("an unreadable location must fail preparation");
        } catch (const FolderArchiverError& error) {
            QCOMPARE(error.kind(), FolderArchiverError::Kind::unreadableItem);
            // The payload is the name, a colon and the system's text for the error.
            QCOMPARE(error.payload(), name + QStringLiteral(": No such file or directory"));
            QCOMPARE(error.errorDescription(), L10n::fmt("error_generic", error.payload()));
        }
        QCOMPARE(workingFolders(), QStringList());
    }

    void backgroundPreparationCarriesItsError()
    {
        // Both waits below block without a timeout of their own.
        test::Watchdog watchdog(std::chrono::seconds(30));
        QFuture<QList<PreparedUploadItem>> done =
            FolderArchiver::prepareItemsInBackground({url("one/Photos")});
        // result() waits for the background job and then returns its list.
        const QList<PreparedUploadItem> items = done.result();
        QCOMPARE(items.size(), 1);
        FolderArchiver::cleanup(items);

        QFuture<QList<PreparedUploadItem>> failing =
            FolderArchiver::prepareItemsInBackground({url("empty.txt")});
        try {
            // Rethrows on this thread what the job threw on its own. The catch below works only if
            // the error keeps its type on the way; were it reduced to a general exception, it
            // would escape the test.
            failing.waitForFinished();
            QFAIL("the empty file must fail");
        } catch (const FolderArchiverError& error) {
            QCOMPARE(error.kind(), FolderArchiverError::Kind::emptyFile);
        }
    }
};

// Supplies main() with an application object but no GUI. The include after it is needed because
// the class with Q_OBJECT is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestFolderArchiver)
#include "tst_folderarchiver.moc"
