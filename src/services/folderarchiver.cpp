#include "folderarchiver.h"

#include "services/archivedate.h"
#include "services/archivingthread.h"
#include "services/filestamp.h"
#include "services/folderwalk.h"
#include "services/localpath.h"
#include "services/workfolderlocks.h"
#include "services/zipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvex {

namespace {

const QString uploadsFolderName = QStringLiteral("Corvex-uploads");

QString describe(const QString& subject, int error)
{
    return FolderArchiverError::describe(subject, error);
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

PreparedUploadItem prepareItem(const QByteArray& path)
{
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        throw FolderArchiverError::unreadableItem(describe(shownName(path), errno));

    if (S_ISDIR(status.st_mode)) {
        const QUrl archive = FolderArchiver::zipDirectory(localpath::toURL(path));
        const QByteArray archivePath = localpath::fromURL(archive);
        PreparedUploadItem item{.fileURL = archive,
                                .originalName = shownName(archivePath),
                                .isTemporary = true,
                                .sourceURL = localpath::toURL(path)};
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
        .sourceURL = localpath::toURL(path),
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
    return runArchivingWork([urls] { return prepareItems(urls); });
}

QUrl FolderArchiver::zipDirectory(const QUrl& folderURL)
{
    const QByteArray folder = standardizedPath(folderURL);
    const QByteArray workFolder = WorkFolderLocks::instance().create(ensureUploadsFolder());

    // Named as the user is shown the folder's name, so that the archive's name is the name uploaded.
    const QByteArray archivePath = workFolder + '/' + (shownName(folder) + QStringLiteral(".zip")).toUtf8();
    try {
        const QList<FolderItem> items = FolderWalk(folder).items();
        ZipWriter writer(archivePath);
        for (const FolderItem& item : items)
            writer.add(item);
        writer.close();
        ArchiveDate::apply(archivePath);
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
        names = FolderWalk::entryNames(uploads, uploadsFolderName);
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
