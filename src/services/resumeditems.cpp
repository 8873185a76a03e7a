/*
 * Walks the recorded items in order and keeps each one whose file still has its recorded stamp. An
 * archive that fails this test is built again from its source folder and accepted only with the
 * recorded size and date. The first item that cannot be kept ends the walk and is named in the
 * result. Archives built on the way are listed apart, so that a failed or throwing run deletes
 * those and nothing recorded.
 */
#include "resumeditems.h"

#include "services/archivingthread.h"
#include "services/localpath.h"
#include "services/workfolderlocks.h"

#include <optional>

namespace corvex::resumeditems {
namespace {

QByteArray workFolderOf(const PreparedUploadItem& archive)
{
    return localpath::parent(localpath::fromURL(archive.fileURL));
}

// The archive made again, when it holds the same bytes as the one recorded: same size, same date (which
// a hash of every entry decides); else none.
std::optional<PreparedUploadItem> remadeArchive(const PreparedUploadItem& recorded)
{
    const QList<PreparedUploadItem> remade = FolderArchiver::prepareItems({recorded.sourceURL});
    if (remade.size() == 1 && remade.first().fileSize == recorded.fileSize &&
        remade.first().modificationDate == recorded.modificationDate)
        return remade.first();
    // restore() never learns of a rejected archive, so it has to be deleted here.
    FolderArchiver::cleanup(remade);
    return std::nullopt;
}

} // namespace

Restored restore(const QList<PreparedUploadItem>& recorded, const ConfirmedFiles& confirmed)
{
    Restored restored{.items = recorded, .changedItem = {}};
    QList<PreparedUploadItem> made;
    try {
        for (qsizetype index = 0; index < restored.items.size(); ++index) {
            PreparedUploadItem& item = restored.items[index];
            if (confirmed.contains(index) ||
                FileStamp::ofPath(localpath::fromURL(item.fileURL)) == item.fileStamp)
                continue;
            const std::optional<PreparedUploadItem> remade =
                item.isTemporary ? remadeArchive(item) : std::nullopt;
            if (!remade) {
                restored.changedItem = item.originalName;
                break;
            }
            // Replaces the whole item, path included, since the new archive need not lie where the
            // old one did.
            item = *remade;
            made.append(item);
        }
    } catch (...) {
        FolderArchiver::cleanup(made);
        throw;
    }
    // Only what this made: the recorded archives stay with the record.
    if (!restored.changedItem.isEmpty())
        FolderArchiver::cleanup(made);
    return restored;
}

QFuture<Restored> restoreInBackground(const QList<PreparedUploadItem>& recorded,
                                      const ConfirmedFiles& confirmed)
{
    // Captured by copy: the caller's list and map may be gone by the time the pool thread runs.
    return runArchivingWork([recorded, confirmed] { return restore(recorded, confirmed); });
}

void holdArchives(const QList<PreparedUploadItem>& recorded)
{
    for (const PreparedUploadItem& item : recorded) {
        if (item.isTemporary)
            WorkFolderLocks::instance().hold(workFolderOf(item));
    }
}

} // namespace corvex::resumeditems
