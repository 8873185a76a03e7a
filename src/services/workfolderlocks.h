#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>

namespace corvex {

// The working folders this process uses. Each is held by a shared lock on the folder for as long as its
// archive is in use, so that another process sweeping leftovers (a second Corvex, corvex-upload) leaves it
// alone; the kernel drops the lock when the process ends, however it ends.
class WorkFolderLocks
{
public:
    static WorkFolderLocks& instance();

    // Makes a new working folder in `uploads` and holds it; answers its path. Throws FolderArchiverError.
    QByteArray create(const QByteArray& uploads);
    // Holds a working folder made earlier, by a run that ended before its job did. False when it is gone.
    bool hold(const QByteArray& folder);
    void release(const QByteArray& folder);

private:
    WorkFolderLocks() = default;

    QMutex m_mutex;
    QHash<QByteArray, int> m_held;
};

} // namespace corvex
