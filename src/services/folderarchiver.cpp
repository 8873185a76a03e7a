#include "folderarchiver.h"

#include "models/l10n.h"
#include "services/filestamp.h"
#include "services/localpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent>

#include <openssl/crypto.h>
#include <zip.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace corvex {

FolderArchiverError::FolderArchiverError(Kind kind, const QString& payload, const QString& description)
    : m_kind(kind), m_payload(payload), m_description(description), m_what(description.toUtf8())
{}

FolderArchiverError FolderArchiverError::emptyFile(const QString& itemName)
{
    return FolderArchiverError(Kind::emptyFile, itemName, L10n::fmt("error_empty_file", itemName));
}

FolderArchiverError FolderArchiverError::unreadableItem(const QString& underlyingDescription)
{
    return FolderArchiverError(Kind::unreadableItem, underlyingDescription,
                               L10n::fmt("error_generic", underlyingDescription));
}

FolderArchiverError FolderArchiverError::zipCreationFailed(const QString& underlyingDescription)
{
    return FolderArchiverError(Kind::zipCreationFailed, underlyingDescription, underlyingDescription);
}

namespace {

const QString uploadsFolderName = QStringLiteral("Corvex-uploads");

// Deflate level for compressible files, measured by bench/zip (--levels) on 256 MiB of C/C++ headers:
// level 1 gave 0.248 of the input at 81 MB/s, level 3 0.232 at 71 MB/s, level 6 (zip's default) 0.210 at
// 40 MB/s, level 9 0.209 at 27 MB/s. Level 3 writes text a tenth larger than level 6 in a bit more than half
// the time; above 6 nothing more is gained.
constexpr int deflateLevel = 3;

// Content in these formats is compressed already; deflating it again costs time and gains nothing.
const QSet<QString> compressedSuffixes = [] {
    const QStringList suffixes =
        QStringLiteral(
            "jpg jpeg png gif webp heic heif avif jxl jp2 "                                    // images
            "mp4 m4v mov mkv webm avi wmv flv 3gp mpg mpeg mp3 m4a aac ogg oga opus flac wma " // media
            "zip gz tgz bz2 tbz2 xz txz zst lz4 lzma 7z rar jar apk cab dmg deb rpm "          // archives
            "docx xlsx pptx odt ods odp epub") // zip-based documents
            .split(u' ');
    return QSet<QString>(suffixes.begin(), suffixes.end());
}();

QString systemMessage(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

QString describe(const QString& subject, int error)
{
    return subject + QStringLiteral(": ") + systemMessage(error);
}

// The last component of a path, as the user is shown it.
QString shownName(const QByteArray& path)
{
    return localpath::displayName(localpath::fileName(path));
}

// A location as an absolute path with "." and ".." resolved, the form duplicates are found by.
QByteArray standardizedPath(const QUrl& url)
{
    const QByteArray path = localpath::fromURL(url);
    if (path.isEmpty())
        throw FolderArchiverError::unreadableItem(describe(url.toDisplayString(), ENOENT));
    return localpath::standardized(path);
}

// Creates the uploads folder (0700) or checks the one there. A symbolic link or a folder of another user
// is refused: the archives of the user's files must not land where someone else can read or swap them.
QByteArray ensureUploadsFolder()
{
    const QString uploads = FolderArchiver::uploadsFolderPath();
    const QString appFolder = QFileInfo(uploads).path();
    if (!QDir().mkpath(QFileInfo(appFolder).path()))
        throw FolderArchiverError::unreadableItem(
            describe(QFileInfo(appFolder).path(), errno ? errno : EACCES));
    for (const QString& folder : {appFolder, uploads}) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            throw FolderArchiverError::unreadableItem(describe(folder, errno));
    }

    const QByteArray path = QFile::encodeName(uploads);
    struct stat status;
    if (::lstat(path.constData(), &status) != 0)
        throw FolderArchiverError::unreadableItem(describe(uploads, errno));
    if (S_ISLNK(status.st_mode))
        throw FolderArchiverError::unreadableItem(describe(uploads, ELOOP));
    if (!S_ISDIR(status.st_mode))
        throw FolderArchiverError::unreadableItem(describe(uploads, ENOTDIR));
    if (status.st_uid != ::geteuid())
        throw FolderArchiverError::unreadableItem(describe(uploads, EPERM));
    if ((status.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        throw FolderArchiverError::unreadableItem(describe(uploads, errno));
    return path;
}

// The working folders this process uses. Each is held by a shared lock on the folder for as long as its
// archive is in use, so that another process sweeping leftovers (a second Corvex, corvex-upload) leaves it
// alone; the kernel drops the lock when the process ends, however it ends.
class WorkFolderLocks
{
public:
    static WorkFolderLocks& instance()
    {
        static WorkFolderLocks locks;
        return locks;
    }

    // Makes a new working folder in `uploads` and holds it; answers its path.
    QByteArray create(const QByteArray& uploads)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QByteArray folder =
                uploads + '/' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
            if (::mkdir(folder.constData(), 0700) != 0)
                throw FolderArchiverError::unreadableItem(describe(QFile::decodeName(folder), errno));
            const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT)
                    continue;
                throw FolderArchiverError::unreadableItem(describe(QFile::decodeName(folder), errno));
            }
            int locked;
            do {
                locked = ::flock(fd, LOCK_SH);
            } while (locked != 0 && errno == EINTR);
            // A sweep may have taken the empty folder between mkdir and the lock: then it is gone (no links
            // left), and another one is made.
            struct stat status;
            if (locked == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0) {
                const QMutexLocker lock(&m_mutex);
                m_held.insert(folder, fd);
                return folder;
            }
            ::close(fd);
        }
        throw FolderArchiverError::unreadableItem(describe(QFile::decodeName(uploads), EBUSY));
    }

    void release(const QByteArray& folder)
    {
        const QMutexLocker lock(&m_mutex);
        if (const auto held = m_held.constFind(folder); held != m_held.cend()) {
            ::close(*held);
            m_held.erase(held);
        }
    }

private:
    QMutex m_mutex;
    QHash<QByteArray, int> m_held;
};

// Names of a folder's entries, as the file system has them; "." and ".." left out.
QList<QByteArray> folderEntries(const QByteArray& folder, const QString& entryName)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        throw FolderArchiverError::zipCreationFailed(describe(entryName, errno));
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw FolderArchiverError::zipCreationFailed(describe(entryName, error));
    std::sort(names.begin(), names.end());
    return names;
}

// True when samples of the file look like random bytes (above 7.5 bits per byte), as compressed data of
// an unknown format does. Small files are simply compressed.
bool looksIncompressible(const QByteArray& path, qint64 size)
{
    constexpr qint64 window = 16 * 1024;
    if (size < 4096)
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<quint64, 256> counts{};
    quint64 total = 0;
    std::array<unsigned char, window> buffer;
    const std::array<qint64, 3> offsets{0, size / 2 - window / 2, size - window};
    for (const qint64 offset : offsets) {
        const ssize_t got = ::pread(fd, buffer.data(), window, std::max<qint64>(offset, 0));
        for (ssize_t i = 0; i < got; ++i)
            ++counts[buffer[size_t(i)]];
        total += quint64(std::max<ssize_t>(got, 0));
        if (size <= window)
            break;
    }
    ::close(fd);
    if (total == 0)
        return false;
    double entropy = 0;
    for (const quint64 count : counts) {
        if (count == 0)
            continue;
        const double p = double(count) / double(total);
        entropy -= p * std::log2(p);
    }
    return entropy > 7.5;
}

// Writes the archive of one folder. The folder's name is the root entry; every folder is an entry of its
// own, so empty ones survive. Files keep their permission bits and times. ZIP64 records are written by
// libzip wherever a size, offset or entry count needs them. Files are read by their paths' own bytes;
// entries are named as the user is shown the names, in UTF-8.
class ArchiveWriter
{
public:
    ArchiveWriter(const QByteArray& folder, const QByteArray& archivePath) : m_folder(folder)
    {
        if (char* canonical = ::realpath(folder.constData(), nullptr)) {
            m_canonicalFolder = canonical;
            std::free(canonical);
        }
        int error = 0;
        m_zip = zip_open(archivePath.constData(), ZIP_CREATE | ZIP_EXCL, &error);
        if (!m_zip) {
            zip_error_t zipError;
            zip_error_init_with_code(&zipError, error);
            const QString message = QString::fromUtf8(zip_error_strerror(&zipError));
            zip_error_fini(&zipError);
            throw FolderArchiverError::zipCreationFailed(message);
        }
    }
    ~ArchiveWriter()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    void write()
    {
        const QString rootName = shownName(m_folder);
        struct stat status;
        if (::stat(m_folder.constData(), &status) != 0)
            throw FolderArchiverError::zipCreationFailed(describe(rootName, errno));
        addFolderEntry(rootName, status);
        addTree(m_folder, rootName);
        if (zip_close(m_zip) != 0)
            fail();
        m_zip = nullptr;
    }

private:
    [[noreturn]] void fail()
    {
        throw FolderArchiverError::zipCreationFailed(QString::fromUtf8(zip_strerror(m_zip)));
    }

    // Names that differ only in bytes that are not UTF-8 are shown alike; one would hide the other.
    void checkUnique(const QByteArray& entryName, const QString& entry)
    {
        if (zip_name_locate(m_zip, entryName.constData(), ZIP_FL_ENC_RAW) >= 0)
            throw FolderArchiverError::zipCreationFailed(describe(entry, EEXIST));
    }

    void setAttributes(zip_int64_t index, mode_t type, const struct stat& status)
    {
        const zip_uint32_t mode = type | (status.st_mode & 0777);
        if (zip_file_set_external_attributes(m_zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16) !=
                0 ||
            zip_file_set_mtime(m_zip, zip_uint64_t(index), status.st_mtime, 0) != 0)
            fail();
    }

    void addTree(const QByteArray& folder, const QString& entryPrefix)
    {
        for (const QByteArray& name : folderEntries(folder, entryPrefix)) {
            const QByteArray path = folder + '/' + name;
            const QString entry = entryPrefix + u'/' + localpath::displayName(name);
            struct stat status;
            if (::lstat(path.constData(), &status) != 0)
                throw FolderArchiverError::zipCreationFailed(describe(entry, errno));
            if (S_ISLNK(status.st_mode)) {
                addLink(path, entry, status);
            } else if (S_ISDIR(status.st_mode)) {
                addFolderEntry(entry, status);
                addTree(path, entry);
            } else if (S_ISREG(status.st_mode)) {
                addFile(path, entry, status);
            }
            // Sockets, pipes and devices are not content: reading one could block or never end.
        }
    }

    void addFolderEntry(const QString& entry, const struct stat& status)
    {
        const QByteArray entryName = (entry + u'/').toUtf8();
        checkUnique(entryName, entry);
        const zip_int64_t index = zip_dir_add(m_zip, entryName.constData(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            fail();
        setAttributes(index, S_IFDIR, status);
    }

    void addFile(const QByteArray& path, const QString& entry, const struct stat& status)
    {
        // Checked here so that an unreadable file fails with its own name before any work is done.
        if (::access(path.constData(), R_OK) != 0)
            throw FolderArchiverError::zipCreationFailed(describe(entry, errno));
        const QByteArray entryName = entry.toUtf8();
        checkUnique(entryName, entry);
        zip_source_t* source = zip_source_file(m_zip, path.constData(), 0, 0);
        if (!source)
            fail();
        const zip_int64_t index = zip_file_add(m_zip, entryName.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail();
        }
        const bool store = compressedSuffixes.contains(QFileInfo(entry).suffix().toLower()) ||
                           looksIncompressible(path, status.st_size);
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     store ? 0 : deflateLevel) != 0)
            fail();
        setAttributes(index, S_IFREG, status);
    }

    // Symbolic links are never followed, so nothing outside the folder gets into the archive. A link is
    // stored as a link when its target is relative and stays inside the folder, both as written and as
    // resolved on disk; any other link (absolute, leading out, or dangling) is left out, so that unpacking
    // the archive cannot make a link that reaches outside it.
    void addLink(const QByteArray& path, const QString& entry, const struct stat& status)
    {
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return; // unreadable or cut short
        target.truncate(length);
        if (target.startsWith('/'))
            return;
        const auto inside = [](const QByteArray& candidate, const QByteArray& folder) {
            return !folder.isEmpty() && (candidate == folder || candidate.startsWith(folder + '/'));
        };
        QByteArray resolved;
        if (char* canonical = ::realpath(path.constData(), nullptr)) {
            resolved = canonical;
            std::free(canonical);
        }
        if (!inside(localpath::standardized(localpath::parent(path) + '/' + target), m_folder) ||
            !inside(resolved, m_canonicalFolder))
            return;

        const QByteArray entryName = entry.toUtf8();
        checkUnique(entryName, entry);
        void* data = std::malloc(size_t(target.size()));
        if (!data)
            throw std::bad_alloc();
        std::memcpy(data, target.constData(), size_t(target.size()));
        zip_source_t* source = zip_source_buffer(m_zip, data, zip_uint64_t(target.size()), 1);
        if (!source) {
            std::free(data);
            fail();
        }
        const zip_int64_t index = zip_file_add(m_zip, entryName.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail();
        }
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0)
            fail();
        setAttributes(index, S_IFLNK, status);
    }

    QByteArray m_folder;
    QByteArray m_canonicalFolder;
    zip_t* m_zip = nullptr;
};

PreparedUploadItem prepareItem(const QByteArray& path)
{
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        throw FolderArchiverError::unreadableItem(describe(shownName(path), errno));

    if (S_ISDIR(status.st_mode)) {
        const QUrl archive = FolderArchiver::zipDirectory(localpath::toURL(path));
        const QByteArray archivePath = localpath::fromURL(archive);
        PreparedUploadItem item{
            .fileURL = archive, .originalName = shownName(archivePath), .isTemporary = true};
        // From here the archive belongs to the item, so a failure below still deletes it.
        try {
            struct stat archiveStatus;
            if (::stat(archivePath.constData(), &archiveStatus) != 0)
                throw FolderArchiverError::unreadableItem(describe(item.originalName, errno));
            if (archiveStatus.st_size < 1)
                throw FolderArchiverError::emptyFile(item.originalName);
            item.fileStamp = FileStamp::of(archiveStatus);
            item.fileSize = item.fileStamp.size;
            item.modificationDate = item.fileStamp.modificationDate();
        } catch (...) {
            FolderArchiver::cleanup({item});
            throw;
        }
        return item;
    }

    if (status.st_size < 1)
        throw FolderArchiverError::emptyFile(shownName(path));
    if (::access(path.constData(), R_OK) != 0)
        throw FolderArchiverError::unreadableItem(describe(shownName(path), errno));
    const FileStamp stamp = FileStamp::of(status);
    return PreparedUploadItem{
        .fileURL = localpath::toURL(path),
        .originalName = shownName(path),
        .fileSize = stamp.size,
        .modificationDate = stamp.modificationDate(),
        .isTemporary = false,
        .fileStamp = stamp,
    };
}

} // namespace

QString FolderArchiver::uploadsFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/corvex/") + uploadsFolderName;
}

QList<PreparedUploadItem> FolderArchiver::prepareItems(const QList<QUrl>& urls)
{
    QList<PreparedUploadItem> items;
    QSet<QByteArray> seen;
    for (const QUrl& url : urls) {
        try {
            const QByteArray path = standardizedPath(url);
            if (seen.contains(path))
                continue;
            seen.insert(path);
            items.append(prepareItem(path));
        } catch (const FolderArchiverError&) {
            cleanup(items);
            throw;
        } catch (const std::exception& error) {
            cleanup(items);
            throw FolderArchiverError::unreadableItem(QString::fromLocal8Bit(error.what()));
        }
    }
    return items;
}

QFuture<QList<PreparedUploadItem>> FolderArchiver::prepareItemsInBackground(const QList<QUrl>& urls)
{
    return QtConcurrent::run([urls] {
        // libzip names an archive's temporary file with OpenSSL's random bytes, which leaves OpenSSL state
        // behind for this pool thread. Freed only as the thread ends, that state races OpenSSL's own
        // clean-up when the process exits, which frees it too (a double free): it is freed here instead.
        const auto stopOpenSsl = qScopeGuard(&OPENSSL_thread_stop);
        return prepareItems(urls);
    });
}

QUrl FolderArchiver::zipDirectory(const QUrl& folderURL)
{
    const QByteArray folder = standardizedPath(folderURL);
    const QByteArray workFolder = WorkFolderLocks::instance().create(ensureUploadsFolder());

    // Named as the user is shown the folder's name, so that the archive's name is the name uploaded.
    const QByteArray archivePath = workFolder + '/' + (shownName(folder) + QStringLiteral(".zip")).toUtf8();
    try {
        ArchiveWriter(folder, archivePath).write();
    } catch (...) {
        QDir(QFile::decodeName(workFolder)).removeRecursively();
        WorkFolderLocks::instance().release(workFolder);
        throw;
    }
    return localpath::toURL(archivePath);
}

void FolderArchiver::cleanup(const QList<PreparedUploadItem>& items)
{
    for (const PreparedUploadItem& item : items) {
        if (!item.isTemporary)
            continue;
        const QString archive = item.fileURL.toLocalFile();
        QFile::remove(archive);
        const QFileInfo workFolder(QFileInfo(archive).path());
        if (QFileInfo(workFolder.path()).fileName() == uploadsFolderName) {
            QDir(workFolder.filePath()).removeRecursively();
            WorkFolderLocks::instance().release(QFile::encodeName(workFolder.filePath()));
        }
    }
}

void FolderArchiver::removeLeftoverArchives()
{
    const QByteArray uploads = QFile::encodeName(uploadsFolderPath());
    struct stat status;
    if (::lstat(uploads.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid())
        return;

    QList<QByteArray> names;
    try {
        names = folderEntries(uploads, uploadsFolderName);
    } catch (const FolderArchiverError&) {
        return;
    }
    for (const QByteArray& name : names) {
        // Working folders are named by UUIDs; a name that is not even UTF-8 is none of ours.
        if (!QByteArrayView(name).isValidUtf8())
            continue;
        const QByteArray path = uploads + '/' + name;
        // O_NOFOLLOW: a link in there is not a working folder, and what it points to is not ours to delete.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A folder that a running process holds is in use; the lock also keeps it from taking this one
        // while it goes.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            QDir(QFile::decodeName(path)).removeRecursively();
        ::close(fd);
    }
}

} // namespace corvex
