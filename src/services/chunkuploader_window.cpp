// ChunkUploader's window: the chunks of one file in flight, their retries, and the chunk request itself.

#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/chunkprotocol.h"
#include "services/chunkreply.h"
#include "services/chunkuploader_p.h"
#include "services/requestfinished.h"

#include <QCoroTimer>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace corvex {

// Up to three lanes each take the next pending chunk as soon as their last one is done, so at most three
// chunks are in flight, a new one starts whenever one finishes, and chunks start in ascending order.
QCoro::Task<> ChunkUploader::runWindow(const FileJob& file, QList<qint64> pending)
{
    Window window;
    window.pending = std::move(pending);
    const qsizetype laneCount = std::min<qsizetype>(maxChunksInFlight, window.pending.size());
    std::vector<QCoro::Task<>> lanes;
    for (qsizetype lane = 0; lane < laneCount; ++lane)
        lanes.push_back(runLane(file, window));
    for (QCoro::Task<>& lane : lanes)
        co_await std::move(lane);
    if (window.firstError)
        std::rethrow_exception(window.firstError);
}

QCoro::Task<> ChunkUploader::runLane(const FileJob& file, Window& window)
{
    while (!window.failed() && !checkPausing() && window.next < window.pending.size()) {
        const qint64 chunkIndex = window.pending[window.next++];
        std::exception_ptr error;
        try {
            co_await uploadSingleChunkWithRetry(file, window, chunkIndex);
            if (checkCancelled())
                throw Cancelled();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            failWindow(window, error);
            co_return;
        }
    }
}

void ChunkUploader::failWindow(Window& window, std::exception_ptr error)
{
    if (window.failed())
        return; // only the first error counts; later ones are the fallout of stopping
    window.firstError = error;
    // The other chunks stop: requests in flight are aborted, retry waits end now.
    cancel();
    for (QTimer* wait : std::as_const(window.retryWaits))
        wait->start(0);
}

QCoro::Task<> ChunkUploader::uploadSingleChunkWithRetry(const FileJob& file, Window& window,
                                                        qint64 chunkIndex)
{
    int attempt = 0;
    while (true) {
        co_await m_sleepHold.untilResumed();
        if (checkCancelled())
            throw Cancelled();
        std::exception_ptr error;
        bool paused = false;
        try {
            co_await sendChunk(file, chunkIndex);
            {
                QMutexLocker locker(&m_mutex);
                m_progress.markChunkCompleted(chunkIndex,
                                              chunkprotocol::chunkLength(file.fileSize, chunkIndex));
            }
            emitProgress(UploadPhase::uploading(), file.fileName, file.fileIndex, file.totalFiles,
                         file.onProgress);
            co_return;
        } catch (const Cancelled&) {
            // Aborted for the system's sleep: the chunk goes again after it.
            if (checkCancelled() || !m_sleepHold.isPaused())
                throw;
            paused = true;
        } catch (...) {
            error = std::current_exception();
        }
        {
            QMutexLocker locker(&m_mutex);
            m_progress.clearInFlightChunk(chunkIndex);
        }
        if (paused)
            continue;
        const UploadPhase phase = UploadPhase::uploading();
        if (co_await waitedOutNetworkLoss(file, phase, error))
            continue;
        if (++attempt == maxAttempts)
            std::rethrow_exception(error);
        co_await waitBeforeRetry(window, m_retryDelay * (1 << (attempt - 1)));
    }
}

QCoro::Task<> ChunkUploader::waitBeforeRetry(Window& window, std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end a 1.6 s wait 80 ms early
    timer.start(delay);
    window.retryWaits.append(&timer);
    co_await timer;
    window.retryWaits.removeOne(&timer);
    // A failed window ends its waiting children at once; a cancel() is noticed by the next attempt.
    if (window.failed())
        throw Cancelled();
}

QCoro::Task<> ChunkUploader::sendChunk(const FileJob& file, qint64 chunkIndex)
{
    const qint64 length = chunkprotocol::chunkLength(file.fileSize, chunkIndex);
    const QByteArray boundary = chunkprotocol::makeBoundary();
    const ChunkFields fields{file.sessionId,   file.fileId, file.fileName,   file.fileSize,
                             file.fingerprint, chunkIndex,  file.totalChunks};
    const QUrl url = chunkprotocol::chunkURL(m_apiClient.baseURL());
    const QList<QByteArray> headers = {"Content-Type: " + chunkprotocol::contentType(boundary),
                                       QByteArray("User-Agent: ") + APIClient::userAgent};
    const RequestContext context{QUuid::createUuid().toString(QUuid::WithoutBraces),
                                 chunkIndex,
                                 length,
                                 file.fileIndex,
                                 file.totalFiles,
                                 file.fileName};
    // The file's bytes are read as they go out; the body holds the form fields and the boundaries.
    ChunkBody body{chunkprotocol::bodyHead(boundary, fields), file.source,
                   chunkIndex * chunkprotocol::chunkSize, length, chunkprotocol::bodyTail(boundary)};
    ChunkTransfer transfer(url, headers, std::move(body));
    if (!registerTask(&transfer, context.requestToken, chunkIndex, file.onProgress))
        throw Cancelled(); // from another thread, just now
    connect(&transfer, &ChunkTransfer::bodyProgress, this,
            [this, context](qint64 sent, qint64 expected) { onBodyProgress(context, sent, expected); });
    m_transport->start(&transfer);
    co_await RequestFinished(&transfer);
    unregisterTask(context.requestToken);

    throwUnlessStored(transfer, file.fileName);
}

bool ChunkUploader::registerTask(ChunkTransfer* transfer, const QString& requestToken, qint64 chunkIndex,
                                 const ProgressCallback& onProgress)
{
    QMutexLocker locker(&m_mutex);
    if (m_cancelled)
        return false;
    m_activeTasks.insert(requestToken, transfer);
    m_activeCallbacks.insert(requestToken, onProgress);
    m_progress.startChunk(chunkIndex);
    return true;
}

void ChunkUploader::unregisterTask(const QString& requestToken)
{
    QMutexLocker locker(&m_mutex);
    m_activeTasks.remove(requestToken);
    m_activeCallbacks.remove(requestToken);
}

void ChunkUploader::onBodyProgress(const RequestContext& context, qint64 bytesSent, qint64 bytesExpected)
{
    ProgressCallback callback;
    {
        QMutexLocker locker(&m_mutex);
        m_progress.chunkBodyProgress(context.chunkIndex, context.chunkSize, bytesSent, bytesExpected);
        callback = m_activeCallbacks.value(context.requestToken);
    }
    // A request that is no longer registered has finished or was cancelled: it counts but says nothing.
    if (callback)
        emitProgress(UploadPhase::uploading(), context.fileName, context.fileIndex, context.totalFiles,
                     callback);
}

} // namespace corvex
