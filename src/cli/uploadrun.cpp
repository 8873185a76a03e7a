/*
 * Runs a command-line upload as coroutines that share the object's state. prepare() fills m_items,
 * upload() sends them under a new m_sessionId, and createTransfer() passes that id to the service,
 * so they are called in this order. cancel() sets a flag that is checked around the awaited calls,
 * and also reaches into a call under way through the aborter or the uploader.
 */
#include "cli/uploadrun.h"

#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/uploadsession.h"

#include <QCoroFuture>
#include <QtConcurrentRun>

namespace corvex {

UploadRun::UploadRun(APIClient& client) : m_client(client) {}

UploadRun::~UploadRun()
{
    FolderArchiver::cleanup(m_items);
}

void UploadRun::throwIfCancelled() const
{
    if (m_cancelled)
        throw Cancelled();
}

QCoro::Task<> UploadRun::prepare(QList<QUrl> locations)
{
    throwIfCancelled();
    // Those of running processes are held and stay.
    co_await QtConcurrent::run(&FolderArchiver::removeLeftoverArchives);
    throwIfCancelled();
    m_items = co_await FolderArchiver::prepareItemsInBackground(locations);
    // Checked after m_items is assigned, so that the destructor still cleans up what a cancelled
    // run prepared.
    throwIfCancelled();
}

QCoro::Task<QList<UploadedFileResult>> UploadRun::upload(ChunkUploader::ProgressCallback onProgress)
{
    throwIfCancelled();
    m_sessionId = makeUploadSessionId();
    m_uploader = std::make_unique<ChunkUploader>(m_client);
    co_return co_await m_uploader->upload(m_items, m_sessionId, std::move(onProgress));
}

QCoro::Task<Transfer> UploadRun::createTransfer(QString token, QList<UploadedFileResult> files,
                                                std::optional<QString> title, qint64 retentionDays,
                                                bool sendEmailReceipt)
{
    throwIfCancelled();
    std::optional<Transfer> transfer;
    try {
        transfer = co_await m_client.createDesktopTransfer(token, m_sessionId, files, title, retentionDays,
                                                           sendEmailReceipt, &m_aborter);
    } catch (const APIError&) {
        // An aborted call fails as one that ran out of time; it was the user's doing.
        throwIfCancelled();
        throw;
    }
    co_return *transfer;
}

void UploadRun::cancel()
{
    m_cancelled = true;
    m_aborter.abort();
    // Null until upload() has started, so a cancellation during prepare() rests on the flag.
    if (m_uploader)
        m_uploader->cancel();
}

} // namespace corvex
