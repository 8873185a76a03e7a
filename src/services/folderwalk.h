#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace corvex {

// One thing of a folder that goes into its archive, as the file system had it during the walk.
struct FolderItem
{
    enum class Kind
    {
        folder,
        file,
        link
    };

    Kind kind = Kind::file;
    QByteArray path{};          // on disk, the path's own bytes
    QString entryName{};        // in the archive: the names as the user is shown them, without a trailing '/'
    mode_t permissions = 0;     // the 0777 bits
    qint64 modifiedSeconds = 0; // since 1970-01-01 00:00 UTC
    qint64 size = 0;
    QByteArray linkTarget{}; // what a link points to, as written
};

// What of a folder goes into its archive, and in which order: the folder itself first, then its content
// depth first, each folder's entries in the byte order of their names. The order depends on the names
// alone, never on the order the file system lists them in. Throws FolderArchiverError (zipCreationFailed)
// naming the first item that cannot be read.
class FolderWalk
{
public:
    explicit FolderWalk(const QByteArray& folder);

    QList<FolderItem> items() const;

    // Names of a folder's entries in byte order; "." and ".." left out. `shownName` names the folder in
    // the error.
    static QList<QByteArray> entryNames(const QByteArray& folder, const QString& shownName);

private:
    void walk(const QByteArray& folder, const QString& entryPrefix, QList<FolderItem>& items) const;
    bool isSafeLink(const QByteArray& path, const QByteArray& target) const;

    QByteArray m_folder;
    QByteArray m_canonicalFolder;
};

} // namespace corvex
