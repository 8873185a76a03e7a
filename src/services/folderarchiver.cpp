#include "folderarchiver.h"

#include "models/l10n.h"
#include "services/filestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent>

#include <zip.h>

#include <dirent.h>
#include <fcntl.h>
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

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString lastComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}

// A location as an absolute path with "." and ".." resolved, the form duplicates are found by.
QString standardizedPath(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty())
        throw FolderArchiverError::unreadableItem(describe(url.toDisplayString(), ENOENT));
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QDateTime modificationTime(const struct stat& status)
{
    return FileStamp::of(status).modificationDate();
}

// Creates the uploads folder (0700) or checks the one there. A symbolic link or a folder of another user
// is refused: the archives of the user's files must not land where someone else can read or swap them.
QString ensureUploadsFolder()
{
    const QString uploads = FolderArchiver::uploadsFolderPath();
    const QString appFolder = QFileInfo(uploads).path();
    if (!QDir().mkpath(QFileInfo(appFolder).path()))
        throw FolderArchiverError::unreadableItem(
            describe(QFileInfo(appFolder).path(), errno ? errno : EACCES));
    for (const QString& folder : {appFolder, uploads}) {
        if (::mkdir(encoded(folder).constData(), 0700) != 0 && errno != EEXIST)
            throw FolderArchiverError::unreadableItem(describe(folder, errno));
    }

    struct stat status;
    if (::lstat(encoded(uploads).constData(), &status) != 0)
        throw FolderArchiverError::unreadableItem(describe(uploads, errno));
    if (S_ISLNK(status.st_mode))
        throw FolderArchiverError::unreadableItem(describe(uploads, ELOOP));
    if (!S_ISDIR(status.st_mode))
        throw FolderArchiverError::unreadableItem(describe(uploads, ENOTDIR));
    if (status.st_uid != ::geteuid())
        throw FolderArchiverError::unreadableItem(describe(uploads, EPERM));
    if ((status.st_mode & 07777) != 0700 && ::chmod(encoded(uploads).constData(), 0700) != 0)
        throw FolderArchiverError::unreadableItem(describe(uploads, errno));
    return uploads;
}

// Entries of a folder, by name; "." and ".." left out.
QStringList folderEntries(const QString& folder, const QString& entryName)
{
    DIR* dir = ::opendir(encoded(folder).constData());
    if (!dir)
        throw FolderArchiverError::zipCreationFailed(describe(entryName, errno));
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QFile::decodeName(entry->d_name));
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw FolderArchiverError::zipCreationFailed(describe(entryName, error));
    names.sort();
    return names;
}

// True when samples of the file look like random bytes (above 7.5 bits per byte), as compressed data of
// an unknown format does. Small files are simply compressed.
bool looksIncompressible(const QString& path, qint64 size)
{
    constexpr qint64 window = 16 * 1024;
    if (size < 4096)
        return false;
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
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
// libzip wherever a size, offset or entry count needs them.
class ArchiveWriter
{
public:
    ArchiveWriter(const QString& folder, const QString& archivePath)
        : m_folder(folder), m_canonicalFolder(QFileInfo(folder).canonicalFilePath())
    {
        int error = 0;
        m_zip = zip_open(encoded(archivePath).constData(), ZIP_CREATE | ZIP_EXCL, &error);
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
        const QString rootName = lastComponent(m_folder);
        struct stat status;
        if (::stat(encoded(m_folder).constData(), &status) != 0)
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

    void setAttributes(zip_int64_t index, mode_t type, const struct stat& status)
    {
        const zip_uint32_t mode = type | (status.st_mode & 0777);
        if (zip_file_set_external_attributes(m_zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16) !=
                0 ||
            zip_file_set_mtime(m_zip, zip_uint64_t(index), status.st_mtime, 0) != 0)
            fail();
    }

    void addTree(const QString& folder, const QString& entryPrefix)
    {
        for (const QString& name : folderEntries(folder, entryPrefix)) {
            const QString path = folder + u'/' + name;
            const QString entry = entryPrefix + u'/' + name;
            struct stat status;
            if (::lstat(encoded(path).constData(), &status) != 0)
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
        const zip_int64_t index = zip_dir_add(m_zip, (entry + u'/').toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            fail();
        setAttributes(index, S_IFDIR, status);
    }

    void addFile(const QString& path, const QString& entry, const struct stat& status)
    {
        // Checked here so that an unreadable file fails with its own name before any work is done.
        if (::access(encoded(path).constData(), R_OK) != 0)
            throw FolderArchiverError::zipCreationFailed(describe(entry, errno));
        zip_source_t* source = zip_source_file(m_zip, encoded(path).constData(), 0, 0);
        if (!source)
            fail();
        const zip_int64_t index = zip_file_add(m_zip, entry.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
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
    void addLink(const QString& path, const QString& entry, const struct stat& status)
    {
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(encoded(path).constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return; // unreadable or cut short
        target.truncate(length);
        const QString targetText = QFile::decodeName(target);
        if (QDir::isAbsolutePath(targetText))
            return;
        const auto inside = [](const QString& candidate, const QString& folder) {
            return !folder.isEmpty() && (candidate == folder || candidate.startsWith(folder + u'/'));
        };
        if (!inside(QDir::cleanPath(QFileInfo(path).path() + u'/' + targetText), m_folder) ||
            !inside(QFileInfo(path).canonicalFilePath(), m_canonicalFolder))
            return;

        void* data = std::malloc(size_t(target.size()));
        if (!data)
            throw std::bad_alloc();
        std::memcpy(data, target.constData(), size_t(target.size()));
        zip_source_t* source = zip_source_buffer(m_zip, data, zip_uint64_t(target.size()), 1);
        if (!source) {
            std::free(data);
            fail();
        }
        const zip_int64_t index = zip_file_add(m_zip, entry.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail();
        }
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0)
            fail();
        setAttributes(index, S_IFLNK, status);
    }

    QString m_folder;
    QString m_canonicalFolder;
    zip_t* m_zip = nullptr;
};

PreparedUploadItem prepareItem(const QString& path)
{
    struct stat status;
    if (::stat(encoded(path).constData(), &status) != 0)
        throw FolderArchiverError::unreadableItem(describe(lastComponent(path), errno));

    if (S_ISDIR(status.st_mode)) {
        const QUrl archive = FolderArchiver::zipDirectory(QUrl::fromLocalFile(path));
        const QString archivePath = archive.toLocalFile();
        PreparedUploadItem item{
            .fileURL = archive, .originalName = lastComponent(archivePath), .isTemporary = true};
        // From here the archive belongs to the item, so a failure below still deletes it.
        try {
            struct stat archiveStatus;
            if (::stat(encoded(archivePath).constData(), &archiveStatus) != 0)
                throw FolderArchiverError::unreadableItem(describe(item.originalName, errno));
            if (archiveStatus.st_size < 1)
                throw FolderArchiverError::emptyFile(item.originalName);
            item.fileSize = archiveStatus.st_size;
            item.modificationDate = modificationTime(archiveStatus);
        } catch (...) {
            FolderArchiver::cleanup({item});
            throw;
        }
        return item;
    }

    if (status.st_size < 1)
        throw FolderArchiverError::emptyFile(lastComponent(path));
    if (::access(encoded(path).constData(), R_OK) != 0)
        throw FolderArchiverError::unreadableItem(describe(lastComponent(path), errno));
    return PreparedUploadItem{
        .fileURL = QUrl::fromLocalFile(path),
        .originalName = lastComponent(path),
        .fileSize = status.st_size,
        .modificationDate = modificationTime(status),
        .isTemporary = false,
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
    QSet<QString> seen;
    for (const QUrl& url : urls) {
        try {
            const QString path = standardizedPath(url);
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
    return QtConcurrent::run([urls] { return prepareItems(urls); });
}

QUrl FolderArchiver::zipDirectory(const QUrl& folderURL)
{
    const QString folder = standardizedPath(folderURL);
    const QString workFolder =
        ensureUploadsFolder() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(encoded(workFolder).constData(), 0700) != 0)
        throw FolderArchiverError::unreadableItem(describe(workFolder, errno));

    const QString archivePath = workFolder + u'/' + lastComponent(folder) + QStringLiteral(".zip");
    try {
        ArchiveWriter(folder, archivePath).write();
    } catch (...) {
        QDir(workFolder).removeRecursively();
        throw;
    }
    return QUrl::fromLocalFile(archivePath);
}

void FolderArchiver::cleanup(const QList<PreparedUploadItem>& items)
{
    for (const PreparedUploadItem& item : items) {
        if (!item.isTemporary)
            continue;
        const QString archive = item.fileURL.toLocalFile();
        QFile::remove(archive);
        const QFileInfo workFolder(QFileInfo(archive).path());
        if (QFileInfo(workFolder.path()).fileName() == uploadsFolderName)
            QDir(workFolder.filePath()).removeRecursively();
    }
}

void FolderArchiver::sweepStaleArchives()
{
    const QString uploads = uploadsFolderPath();
    struct stat status;
    if (::lstat(encoded(uploads).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid())
        return;

    const qint64 cutoff = QDateTime::currentSecsSinceEpoch() - 24 * 60 * 60;
    QStringList names;
    try {
        names = folderEntries(uploads, uploadsFolderName);
    } catch (const FolderArchiverError&) {
        return;
    }
    for (const QString& name : names) {
        const QString path = uploads + u'/' + name;
        struct stat entry;
        // lstat: a link in there is not a working folder, and what it points to is not ours to delete.
        if (::lstat(encoded(path).constData(), &entry) == 0 && S_ISDIR(entry.st_mode) &&
            entry.st_mtime < cutoff)
            QDir(path).removeRecursively();
    }
}

} // namespace corvex
