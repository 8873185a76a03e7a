#pragma once

#include "models/transfer.h"
#include "models/uploadedfileresult.h"
#include "services/apicallaborter.h"
#include "services/chunkuploader.h"
#include "services/folderarchiver.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace corvex {

class APIClient;

// One upload from the command line, step by step: the locations prepared as the app prepares them (folders
// zipped), uploaded in chunks under a new upload session, and the transfer created from what was uploaded.
// cancel() ends the step under way, which then throws Cancelled. The temporary archives go with the object,
// however the run ended.
class UploadRun
{
public:
    explicit UploadRun(APIClient& client);
    ~UploadRun();
    UploadRun(const UploadRun&) = delete;
    UploadRun& operator=(const UploadRun&) = delete;

    // Removes the archives of runs that ended abruptly, then prepares the locations. Throws
    // FolderArchiverError. A folder being zipped is finished before a cancellation is seen.
    QCoro::Task<> prepare(QList<QUrl> locations);
    // Uploads the prepared items; throws as ChunkUploader::upload() does.
    QCoro::Task<QList<UploadedFileResult>> upload(ChunkUploader::ProgressCallback onProgress);
    // A title of none lets the service name the transfer. Throws APIError.
    QCoro::Task<Transfer> createTransfer(QString token, QList<UploadedFileResult> files,
                                         std::optional<QString> title, qint64 retentionDays,
                                         bool sendEmailReceipt);
    void cancel();

    const QList<PreparedUploadItem>& items() const { return m_items; }
    const QString& sessionId() const { return m_sessionId; }
    // Aborts the caller's own service calls (the profile, say) together with the run's.
    const APICallAborter* aborter() const { return &m_aborter; }

private:
    void throwIfCancelled() const;

    APIClient& m_client;
    QList<PreparedUploadItem> m_items;
    QString m_sessionId;
    std::unique_ptr<ChunkUploader> m_uploader;
    APICallAborter m_aborter;
    bool m_cancelled = false;
};

} // namespace corvex
