#include "archivefiles.h"
#include "services/chunkprotocol.h"
#include "services/folderarchiver.h"
#include "services/ziptime.h"
#include "sha256.h"
#include "watchdog.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <zip.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>

using namespace corvex;
using namespace corvex::test;

namespace {

// 2004-02-29 12:00:00 UTC: far from the clock, so that a time taken from it shows.
constexpr qint64 fixtureTime = 1078056000;

// Calls `visit` for everything below `root`, children before their folder, then for `root` itself. By the
// paths' own bytes; links are not followed.
void forEachBelow(const QByteArray& root, const std::function<void(const QByteArray&)>& visit)
{
    struct stat status;
    if (::lstat(root.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
        if (DIR* dir = ::opendir(root.constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    forEachBelow(root + '/' + entry->d_name, visit);
            }
            ::closedir(dir);
        }
    }
    visit(root);
}

bool setTimes(const QByteArray& path, timespec accessed, timespec modified)
{
    const timespec times[2] = {accessed, modified};
    return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

timespec at(qint64 seconds)
{
    return {.tv_sec = time_t(seconds), .tv_nsec = 0};
}

// An entry's name and the modification times it holds: its DOS fields read as UTC, and its extended
// timestamp in the local and in the central header (-1 when missing).
struct EntryTimes
{
    QString name;
    qint64 dos = -1;
    qint64 extendedLocal = -1;
    qint64 extendedCentral = -1;
};

qint64 extendedTimestamp(zip_t* archive, zip_uint64_t index, zip_flags_t where)
{
    zip_uint16_t length = 0;
    const zip_uint8_t* field =
        zip_file_extra_field_get_by_id(archive, index, ZipTime::extendedTimestampId, 0, &length, where);
    if (!field || length != 5 || field[0] != 0x01)
        return -1;
    return qFromLittleEndian<qint32>(field + 1);
}

// In the archive's order.
QList<EntryTimes> entryTimes(const QString& path)
{
    // libzip reads the DOS fields as local time.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC0");
    ::tzset();
    const auto restoreZone = qScopeGuard([&] {
        qputenv("TZ", zone);
        ::tzset();
    });
    QList<EntryTimes> times;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return times;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        times.append({.name = QString::fromUtf8(stat.name),
                      .dos = qint64(stat.mtime),
                      .extendedLocal = extendedTimestamp(archive, zip_uint64_t(i), ZIP_FL_LOCAL),
                      .extendedCentral = extendedTimestamp(archive, zip_uint64_t(i), ZIP_FL_CENTRAL)});
    }
    zip_close(archive);
    return times;
}

} // namespace

// The same folder gives the same archive, byte for byte and dated alike, whenever and wherever it is made:
// that is what lets a folder's upload resume.
class TestArchiveDeterminism : public QObject
{
    Q_OBJECT

    QTemporaryDir m_cache;
    QTemporaryDir m_files;
    Watchdog m_watchdog{std::chrono::minutes(4)};

    QByteArray rawPath(const QByteArray& relative) const
    {
        return QFile::encodeName(m_files.path()) + '/' + relative;
    }
    QString path(const QString& relative) const { return m_files.filePath(relative); }

    static PreparedUploadItem prepare(const QByteArray& folder)
    {
        const QList<PreparedUploadItem> items = FolderArchiver::prepareItems({rawURL(folder)});
        return items.size() == 1 ? items.first() : PreparedUploadItem{};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_cache.isValid() && m_files.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
        // A zone west of UTC for the first archive of each folder, one east of it for the second.
        qputenv("TZ", "WST+03:00");
        ::tzset();

        for (const char* name : {"a.txt", "b.txt", "c/empty.txt"})
            writeFile(path(QStringLiteral("empty files/") + QLatin1String(name)), {});

        writeFile(path("links/notes.txt"), "notes");
        writeFile(path("outside.txt"), "must stay out");
        QVERIFY(QFile::link("notes.txt", path("links/inside")));
        QVERIFY(QFile::link("../outside.txt", path("links/escape")));
        QVERIFY(QFile::link(path("outside.txt"), path("links/absolute")));
        QVERIFY(QFile::link("missing", path("links/dangling")));

        QVERIFY(QDir().mkpath(path("latin1")));
        QCOMPARE(::mkdir(rawPath("latin1/Fold\xe9r").constData(), 0755), 0);
        writeRawFile(rawPath("latin1/Fold\xe9r/r\xe9sum\xe9.txt"), "nested");
        writeRawFile(rawPath("latin1/caf\xe9.txt"), "single");

        QVERIFY(QDir().mkpath(path("nested empty/a/b/c/d")));
        QVERIFY(QDir().mkpath(path("nested empty/e")));

        // Made in an order unlike the names' byte order, so the file system lists them in neither.
        for (int folder = 99; folder >= 0; --folder) {
            const QByteArray sub = rawPath("many/" + QByteArray::number(folder * 37 % 100));
            QVERIFY(QDir().mkpath(QFile::decodeName(sub)));
            for (int file = 99; file >= 0; --file)
                writeRawFile(sub + '/' + QByteArray::number(file), QByteArray::number(folder * file) + '\n');
        }

        // Every item of every folder gets its own time, two seconds apart: the DOS fields hold even ones.
        qint64 next = fixtureTime;
        forEachBelow(QFile::encodeName(m_files.path()), [&](const QByteArray& item) {
            QVERIFY2(setTimes(item, at(next), at(next)), item.constData());
            next += 2;
        });
    }

    void cleanup() { QDir(FolderArchiver::uploadsFolderPath()).removeRecursively(); }

    void cleanupTestCase()
    {
        // By the names' own bytes: QDir cannot reach those that are not UTF-8.
        forEachBelow(QFile::encodeName(m_files.path()),
                     [](const QByteArray& item) { ::remove(item.constData()); });
    }

    void sameFolderGivesTheSameArchive_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::newRow("empty files") << QByteArray("empty files");
        QTest::newRow("links inside and out") << QByteArray("links");
        QTest::newRow("names not in UTF-8") << QByteArray("latin1");
        QTest::newRow("nested empty folders") << QByteArray("nested empty");
        QTest::newRow("10,000 small files") << QByteArray("many");
    }
    void sameFolderGivesTheSameArchive()
    {
        QFETCH(QByteArray, folder);
        const PreparedUploadItem first = prepare(rawPath(folder));
        QVERIFY(first.fileSize > 0);
        const QString firstArchive = first.fileURL.toLocalFile();
        const QByteArray firstDigest = sha256Of(firstArchive);
        QVERIFY(!firstDigest.isEmpty());
        // A date in local time is read in the zone of the moment: taken before the zone changes.
        const qint64 firstTime = first.modificationDate.toMSecsSinceEpoch();

        // Nothing of these may get in: when the folder was last read, the time zone, the umask, the
        // working folder (a new one for each archive).
        forEachBelow(rawPath(folder), [](const QByteArray& item) {
            QVERIFY(setTimes(item, at(fixtureTime + 1000000), {.tv_sec = 0, .tv_nsec = UTIME_OMIT}));
        });
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "IST-05:30");
        ::tzset();
        const mode_t mask = ::umask(0077);
        const auto restore = qScopeGuard([&] {
            ::umask(mask);
            qputenv("TZ", zone);
            ::tzset();
        });
        const PreparedUploadItem second = prepare(rawPath(folder));
        QVERIFY(second.fileURL != first.fileURL);
        QCOMPARE(sha256Of(second.fileURL.toLocalFile()), firstDigest);
        QCOMPARE(second.fileSize, first.fileSize);
        QCOMPARE(second.modificationDate.toMSecsSinceEpoch(), firstTime);

        // Each entry holds its item's own time, the same in every field: none comes from the clock.
        const QList<EntryTimes> entries = entryTimes(firstArchive);
        QVERIFY(!entries.isEmpty());
        qint64 newest = 0;
        for (const EntryTimes& entry : entries) {
            QVERIFY2(entry.dos >= fixtureTime && entry.dos < fixtureTime + 100000, qPrintable(entry.name));
            QCOMPARE(entry.extendedLocal, entry.dos);
            QCOMPARE(entry.extendedCentral, entry.dos);
            newest = std::max(newest, entry.dos);
        }
        // Entries come folder by folder, each folder's in the byte order of their names, whatever order the
        // file system lists them in.
        const auto components = [](const EntryTimes& entry) { return entry.name.toUtf8().split('/'); };
        for (qsizetype i = 1; i < entries.size(); ++i)
            QVERIFY2(components(entries[i - 1]) < components(entries[i]), qPrintable(entries[i].name));
        QCOMPARE(firstTime / 1000, newest);
        FolderArchiver::cleanup({first, second});
    }

    // The archive is dated by its newest entry, to the second, clamped to the times the entries can hold.
    void archiveIsDatedByItsNewestEntry_data()
    {
        QTest::addColumn<qint64>("everyItem");
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<qint64>("itemTime");
        QTest::addColumn<qint64>("archiveTime");

        const qint64 later = 1741083630; // 2025-03-04 10:20:30 UTC
        QTest::newRow("a file deep down") << fixtureTime << QByteArray("sub/b.txt") << later << later;
        QTest::newRow("an empty folder") << fixtureTime << QByteArray("sub/deeper") << later << later;
        QTest::newRow("a link") << fixtureTime << QByteArray("link") << later << later;
        QTest::newRow("the folder itself") << fixtureTime << QByteArray() << later << later;
        QTest::newRow("older than the others")
            << fixtureTime << QByteArray("a.txt") << qint64(1000000000) << fixtureTime;
        QTest::newRow("everything before 1980")
            << qint64(100000000) << QByteArray("a.txt") << qint64(200000000) << ZipTime::earliest;
        QTest::newRow("before 1970") << qint64(-100000) << QByteArray("a.txt") << qint64(-5)
                                     << ZipTime::earliest;
        QTest::newRow("a file from 2100")
            << fixtureTime << QByteArray("sub/b.txt") << qint64(4102444800) << ZipTime::latest;
    }
    void archiveIsDatedByItsNewestEntry()
    {
        QFETCH(qint64, everyItem);
        QFETCH(QByteArray, item);
        QFETCH(qint64, itemTime);
        QFETCH(qint64, archiveTime);

        QTemporaryDir root(path("dated-XXXXXX"));
        const QByteArray folder = QFile::encodeName(root.path());
        writeFile(root.filePath("a.txt"), "a");
        writeFile(root.filePath("sub/b.txt"), "b");
        QVERIFY(QDir().mkpath(root.filePath("sub/deeper")));
        QVERIFY(QFile::link("a.txt", root.filePath("link")));
        forEachBelow(folder,
                     [&](const QByteArray& each) { QVERIFY(setTimes(each, at(everyItem), at(everyItem))); });
        const QByteArray dated = item.isEmpty() ? folder : folder + '/' + item;
        QVERIFY(setTimes(dated, at(itemTime), at(itemTime)));

        const QList<PreparedUploadItem> items = FolderArchiver::prepareItems({rawURL(folder)});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().modificationDate.toMSecsSinceEpoch() / 1000, archiveTime);
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(items.first().fileURL.toLocalFile()).constData(), &status), 0);
        QCOMPARE(qint64(status.st_mtim.tv_sec), archiveTime);
        FolderArchiver::cleanup(items);
    }

    // Changes that keep the archive's size and its newest time still give it another date, and so another
    // fingerprint: an upload cut short is not resumed with chunks of the folder as it was.
    void changesKeepingSizeAndTimeGiveAnotherFingerprint_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("a byte rewritten, the time set back") << QByteArray("rewrite");
        QTest::newRow("permissions") << QByteArray("chmod");
        QTest::newRow("an older file's time") << QByteArray("touch");
        QTest::newRow("a file renamed, the folder's time set back") << QByteArray("rename");
    }
    void changesKeepingSizeAndTimeGiveAnotherFingerprint()
    {
        QFETCH(QByteArray, change);
        QTemporaryDir root(path("versions-XXXXXX"));
        const QByteArray folder = QFile::encodeName(root.path());
        QByteArray photo(64 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(photo.data()), photo.size() / 4);
        writeRawFile(folder + "/photo.jpg", photo); // stored: a byte changed keeps the archive's size
        writeRawFile(folder + "/notes.txt", "notes");
        forEachBelow(folder, [](const QByteArray& item) {
            QVERIFY(setTimes(item, at(fixtureTime), at(fixtureTime)));
        });
        QVERIFY(setTimes(folder + "/photo.jpg", at(fixtureTime + 100), at(fixtureTime + 100)));
        const PreparedUploadItem first = prepare(folder);
        const QByteArray firstDigest = sha256Of(first.fileURL.toLocalFile());
        FolderArchiver::cleanup({first});

        if (change == "rewrite") {
            photo[1000] = char(~photo[1000]);
            writeRawFile(folder + "/photo.jpg", photo);
            QVERIFY(setTimes(folder + "/photo.jpg", at(fixtureTime + 100), at(fixtureTime + 100)));
        } else if (change == "chmod") {
            QCOMPARE(::chmod((folder + "/notes.txt").constData(), 0600), 0);
        } else if (change == "touch") {
            QVERIFY(setTimes(folder + "/notes.txt", at(fixtureTime - 100), at(fixtureTime - 100)));
        } else {
            QCOMPARE(::rename((folder + "/notes.txt").constData(), (folder + "/motes.txt").constData()), 0);
            QVERIFY(setTimes(folder, at(fixtureTime), at(fixtureTime)));
        }
        const PreparedUploadItem second = prepare(folder);
        QVERIFY(sha256Of(second.fileURL.toLocalFile()) != firstDigest);
        QCOMPARE(second.fileSize, first.fileSize);
        QCOMPARE(second.modificationDate.toSecsSinceEpoch(), first.modificationDate.toSecsSinceEpoch());
        QVERIFY(
            chunkprotocol::computeFingerprint(second.originalName, second.fileSize,
                                              second.modificationDate) !=
            chunkprotocol::computeFingerprint(first.originalName, first.fileSize, first.modificationDate));
        FolderArchiver::cleanup({second});
    }
};

QTEST_GUILESS_MAIN(TestArchiveDeterminism)
#include "tst_archivedeterminism.moc"
