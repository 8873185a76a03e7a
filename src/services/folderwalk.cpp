#include "folderwalk.h"

#include "services/folderarchivererror.h"
#include "services/localpath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace corvex {

namespace {

QByteArray canonicalPath(const QByteArray& path)
{
    QByteArray canonical;
    if (char* resolved = ::realpath(path.constData(), nullptr)) {
        canonical = resolved;
        std::free(resolved);
    }
    return canonical;
}

FolderItem itemOf(FolderItem::Kind kind, const QByteArray& path, const QString& entryName,
                  const struct stat& status)
{
    return {
        .kind = kind,
        .path = path,
        .entryName = entryName,
        .permissions = mode_t(status.st_mode & 0777),
        .modifiedSeconds = qint64(status.st_mtim.tv_sec),
        .size = qint64(status.st_size),
    };
}

} // namespace

FolderWalk::FolderWalk(const QByteArray& folder) : m_folder(folder), m_canonicalFolder(canonicalPath(folder))
{}

QList<FolderItem> FolderWalk::items() const
{
    const QString rootName = localpath::displayName(localpath::fileName(m_folder));
    struct stat status;
    if (::stat(m_folder.constData(), &status) != 0)
        throw FolderArchiverError::zipCreationFailed(FolderArchiverError::describe(rootName, errno));
    QList<FolderItem> items{itemOf(FolderItem::Kind::folder, m_folder, rootName, status)};
    walk(m_folder, rootName, items);
    return items;
}

QList<QByteArray> FolderWalk::entryNames(const QByteArray& folder, const QString& shownName)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        throw FolderArchiverError::zipCreationFailed(FolderArchiverError::describe(shownName, errno));
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw FolderArchiverError::zipCreationFailed(FolderArchiverError::describe(shownName, error));
    std::sort(names.begin(), names.end());
    return names;
}

void FolderWalk::walk(const QByteArray& folder, const QString& entryPrefix, QList<FolderItem>& items) const
{
    for (const QByteArray& name : entryNames(folder, entryPrefix)) {
        const QByteArray path = folder + '/' + name;
        const QString entry = entryPrefix + u'/' + localpath::displayName(name);
        struct stat status;
        if (::lstat(path.constData(), &status) != 0)
            throw FolderArchiverError::zipCreationFailed(FolderArchiverError::describe(entry, errno));
        if (S_ISLNK(status.st_mode)) {
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
            if (length <= 0 || length >= target.size())
                continue; // unreadable or cut short
            target.truncate(length);
            if (!isSafeLink(path, target))
                continue;
            FolderItem link = itemOf(FolderItem::Kind::link, path, entry, status);
            link.linkTarget = target;
            items.append(link);
        } else if (S_ISDIR(status.st_mode)) {
            items.append(itemOf(FolderItem::Kind::folder, path, entry, status));
            walk(path, entry, items);
        } else if (S_ISREG(status.st_mode)) {
            // Checked here so that an unreadable file fails with its own name before any work is done.
            if (::access(path.constData(), R_OK) != 0)
                throw FolderArchiverError::zipCreationFailed(FolderArchiverError::describe(entry, errno));
            items.append(itemOf(FolderItem::Kind::file, path, entry, status));
        }
        // Sockets, pipes and devices are not content: reading one could block or never end.
    }
}

// Symbolic links are never followed, so nothing outside the folder gets into the archive. A link is
// stored as a link when its target is relative and stays inside the folder, both as written and as
// resolved on disk; any other link (absolute, leading out, or dangling) is left out, so that unpacking
// the archive cannot make a link that reaches outside it.
bool FolderWalk::isSafeLink(const QByteArray& path, const QByteArray& target) const
{
    if (target.startsWith('/'))
        return false;
    const auto inside = [](const QByteArray& candidate, const QByteArray& folder) {
        return !folder.isEmpty() && (candidate == folder || candidate.startsWith(folder + '/'));
    };
    return inside(localpath::standardized(localpath::parent(path) + '/' + target), m_folder) &&
           inside(canonicalPath(path), m_canonicalFolder);
}

} // namespace corvex
