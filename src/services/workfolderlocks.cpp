/*
 * Makes or reopens working folders and keeps an open descriptor with a shared flock on each until
 * release(). Both create() and hold() check after locking that the folder still has links, because
 * it can be removed between being opened and being locked. The map from path to descriptor is
 * guarded by one mutex; its key is the path's bytes, so release() needs the same spelling.
 */
#include "workfolderlocks.h"

#include "services/folderarchivererror.h"

#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvex {

WorkFolderLocks& WorkFolderLocks::instance()
{
    static WorkFolderLocks locks;
    return locks;
}

QByteArray WorkFolderLocks::create(const QByteArray& uploads)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QByteArray folder =
            uploads + '/' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
        if (::mkdir(folder.constData(), 0700) != 0)
            throw FolderArchiverError::unreadableItem(
                FolderArchiverError::describe(QFile::decodeName(folder), errno));
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Removed before it could be opened: the next attempt uses a fresh name.
            if (errno == ENOENT)
                continue;
            throw FolderArchiverError::unreadableItem(
                FolderArchiverError::describe(QFile::decodeName(folder), errno));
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
    throw FolderArchiverError::unreadableItem(
        FolderArchiverError::describe(QFile::decodeName(uploads), EBUSY));
}

bool WorkFolderLocks::hold(const QByteArray& folder)
{
    const QMutexLocker lock(&m_mutex);
    // Holds are not counted: a second one keeps the first descriptor, and one release() ends both.
    if (m_held.contains(folder))
        return true;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int locked;
    do {
        // The call waits while another process has an exclusive lock, and a signal can interrupt
        // that wait.
        locked = ::flock(fd, LOCK_SH);
    } while (locked != 0 && errno == EINTR);
    struct stat status;
    if (locked != 0 || ::fstat(fd, &status) != 0 || status.st_nlink == 0) {
        ::close(fd);
        return false;
    }
    m_held.insert(folder, fd);
    return true;
}

void WorkFolderLocks::release(const QByteArray& folder)
{
    const QMutexLocker lock(&m_mutex);
    // Closing the descriptor drops its lock; a folder that is not held is left alone.
    if (const auto held = m_held.constFind(folder); held != m_held.cend()) {
        ::close(*held);
        m_held.erase(held);
    }
}

} // namespace corvex
