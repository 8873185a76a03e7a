#pragma once

#include "models/userprofile.h"
#include "services/apiclient.h"
#include "services/chunkuploader.h"
#include "services/uploadjournal.h"
#include "viewmodels/uploads.h"

#include <QList>
#include <QString>

#include <memory>

namespace corvex {

// Everything one upload job needs, taken when it starts, and what it makes on the way.
struct Uploads::UploadJob
{
    // What finishes the job, recorded as it goes: items, session, confirmed files, options.
    UploadJobRecord record;
    QString token;
    UserProfile profile;

    bool cancelled = false;
    // Paused while it ran: it stops at the next chunk's turn. A resume meanwhile starts it again at its stop.
    bool pausing = false;
    bool resumeWhenStopped = false;
    QList<PreparedUploadItem> items;
    std::unique_ptr<ChunkUploader> uploader;
    // Ends the transfer's creation when the user cancels while it runs.
    APICallAborter creationAborter;
    QList<UploadedFileResult> files;
};

} // namespace corvex
