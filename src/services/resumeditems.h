#pragma once

#include "services/folderarchiver.h"
#include "services/uploadsession.h"

#include <QFuture>
#include <QList>

namespace corvex {

// The items of a job that continues after a failure, a pause or a restart, checked against what was
// recorded when they were prepared.
namespace resumeditems {

// The items, or the name of the first that is no longer the version recorded.
struct Restored
{
    QList<PreparedUploadItem> items;
    QString changedItem;
};

// Each item as recorded while it is still that version. A folder's archive that is gone is made again: the
// same folder gives the same bytes, so the service's chunks still fit. Items the service already holds
// (`confirmed`) are not looked at. An item changed since gives `changedItem`, and what this made is removed.
// Throws FolderArchiverError when an archive cannot be made again.
Restored restore(const QList<PreparedUploadItem>& recorded, const ConfirmedFiles& confirmed);
// restore() on a pool thread, as FolderArchiver::prepareItemsInBackground() prepares.
QFuture<Restored> restoreInBackground(const QList<PreparedUploadItem>& recorded,
                                      const ConfirmedFiles& confirmed);

// Holds the working folders of the recorded archives, so that no sweep of leftovers takes them while the
// job is unfinished.
void holdArchives(const QList<PreparedUploadItem>& recorded);

} // namespace resumeditems
} // namespace corvex
