#pragma once

#include "services/filestamp.h"
#include "services/folderarchivererror.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvex {

// One regular file ready to upload: the user's own file, or the temporary archive made for a folder.
struct PreparedUploadItem
{
    QUrl fileURL{}; // the path's own bytes: see localpath::fromURL()
    // The last path component of fileURL ("<folder>.zip" for a folder), each byte that is not UTF-8
    // replaced by U+FFFD.
    QString originalName{};
    qint64 fileSize = 0; // always > 0
    QDateTime modificationDate{};
    bool isTemporary = false; // an archive that cleanup() deletes
    // Linux has no security-scoped access to user-granted files, so this is always absent.
    std::optional<QUrl> securityScopedSourceURL{};
    // The file as preparation saw it. The upload fails a file that it finds otherwise, rather than send a
    // version of it that never existed.
    FileStamp fileStamp{};
    // What the user dropped: the file itself, or the folder an archive was made of.
    QUrl sourceURL{};

    friend bool operator==(const PreparedUploadItem&, const PreparedUploadItem&) = default;
};

// Turns dropped locations into upload items; folders become ZIP archives in a private working folder
// under $XDG_CACHE_HOME/corvex/Corvex-uploads (one UUID-named folder per archive). A process holds each of
// its working folders (a shared lock) from its making to its cleanup. Stateless otherwise. The same folder
// gives the same archive, dated by its content (see ArchiveDate), so a folder's upload resumes as a file's
// does.
class FolderArchiver
{
public:
    FolderArchiver() = delete;

    // One item per location, in order, duplicates (after resolving "." and "..") dropped. Blocks, possibly
    // for long: throws FolderArchiverError, after cleaning up what it made before the failure.
    static QList<PreparedUploadItem> prepareItems(const QList<QUrl>& urls);
    // prepareItems() on a pool thread; the future rethrows its FolderArchiverError.
    static QFuture<QList<PreparedUploadItem>> prepareItemsInBackground(const QList<QUrl>& urls);

    // Archives a folder into a new working folder and returns the archive's URL. Throws
    // FolderArchiverError (unreadableItem when the working folder cannot be made, else zipCreationFailed).
    static QUrl zipDirectory(const QUrl& folderURL);

    // Deletes the items' temporary archives and their working folders; the user's own files are never
    // touched. Never fails.
    static void cleanup(const QList<PreparedUploadItem>& items);

    // Removes every working folder that no running process holds: those left behind by a run that ended
    // abruptly. Never fails.
    static void removeLeftoverArchives();

    // $XDG_CACHE_HOME/corvex/Corvex-uploads (by default ~/.cache/corvex/Corvex-uploads).
    static QString uploadsFolderPath();
};

} // namespace corvex
