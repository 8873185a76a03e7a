#include "chunkuploader_p.h"

#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/chunkprotocol.h"
#include "services/chunkreply.h"
#include "services/localpath.h"
#include "services/paused.h"
#include "services/sourceopening.h"

#include <QCoroFuture>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <memory>

namespace corvex {
namespace {

using Clock = UploadProgressCounter::Clock;

} // namespace

ChunkUploader::ChunkUploader(APIClient& apiClient, QObject* parent) : QObject(parent), m_apiClient(apiClient)
{}

QCoro::Task<QList<UploadedFileResult>>
ChunkUploader::upload(QList<PreparedUploadItem> items, QString sessionId, ProgressCallback onProgress,
                      ConfirmedFiles confirmed, AssembledCallback onAssembled,
                      std::optional<AssembleRequest> unanswered, AssembleStartingCallback onAssembleStarting)
{
    // However the job ends, idle connections are closed with it; no request of this job is left running.
    m_transport = std::make_unique<ChunkTransport>(chunkStallTime, chunkTotalTime);
    m_transport->setSendRateCap(m_sendRateCap);
    m_networkWait = std::make_unique<NetworkWait>(m_apiClient.baseURL());
    const auto closeConnections = qScopeGuard([this] {
        m_transport.reset();
        m_networkWait.reset();
    });

    qint64 totalBytes = 0;
    for (const PreparedUploadItem& item : items)
        totalBytes += item.fileSize;
    {
        QMutexLocker locker(&m_mutex);
        m_cancelled = false;
        m_pausing = false;
        m_activeTasks.clear();
        m_activeCallbacks.clear();
        m_progress.resetJob(totalBytes, Clock::now());
    }

    const UploadPhase uploadingPhase = UploadPhase::uploading();
    QList<UploadedFileResult> results;
    const auto confirm = [&](qsizetype index, const UploadedFileResult& made) {
        results.append(made);
        if (onAssembled)
            onAssembled(index, made);
        QMutexLocker locker(&m_mutex);
        m_progress.markFileCompleted(items[index].fileSize);
    };
    for (qsizetype index = 0; index < items.size(); ++index) {
        if (checkCancelled())
            throw Cancelled();
        if (checkPausing())
            throw Paused();
        const PreparedUploadItem& item = items[index];
        if (const auto held = confirmed.constFind(index); held != confirmed.cend()) {
            results.append(*held);
            QMutexLocker locker(&m_mutex);
            m_progress.markFileCompleted(item.fileSize);
            m_progress.prepareFile(0, Clock::now()); // no burst of speed from a file that was not sent
            continue;
        }
        FileJob file{
            .path = localpath::fromURL(item.fileURL),
            .preparedStamp = item.fileStamp,
            .fileName = item.originalName,
            .fileSize = item.fileSize,
            .fileIndex = index,
            .totalFiles = items.size(),
            .sessionId = sessionId,
            .fileId = chunkprotocol::makeFileId(index),
            .fingerprint =
                chunkprotocol::computeFingerprint(item.originalName, item.fileSize, item.modificationDate),
            .totalChunks = chunkprotocol::totalChunks(item.fileSize),
            .onProgress = onProgress,
            .source = nullptr,
        };
        if (unanswered && unanswered->item == index) {
            file.fileId = unanswered->fileId;
            file.fingerprint = unanswered->fingerprint;
            if (const std::optional<UploadedFileResult> made = co_await assembleAgain(file)) {
                confirm(index, *made);
                QMutexLocker locker(&m_mutex);
                m_progress.prepareFile(0, Clock::now()); // no burst of speed from a file that was not sent
                continue;
            }
        }

        // Named: GCC 12 destroys the captures of a lambda temporary inside a co_await expression twice.
        const std::function<QCoro::Task<ChunkProbeResponse>()> askHeldChunks = [this, &file] {
            return m_apiClient.checkChunks(file.fileName, file.fileSize, file.totalChunks, file.fingerprint,
                                           &m_callAborter);
        };
        const ChunkProbeResponse probe = co_await callService(file, uploadingPhase, askHeldChunks);
        SourceOpening opening =
            co_await QtConcurrent::run(openSource, file.path, file.fileName, file.preparedStamp);
        if (!opening.file)
            throw ChunkReadError(opening.failure);
        file.source = std::move(opening.file);
        const QSet<qint64> existing(probe.existingChunks.cbegin(), probe.existingChunks.cend());
        // The service's figure counts for no more than the file holds: sums of larger ones would overflow.
        const qint64 resumedBytes = std::clamp<qint64>(probe.uploadedBytes, 0, file.fileSize);
        {
            QMutexLocker locker(&m_mutex);
            m_progress.prepareFile(resumedBytes, Clock::now());
        }
        emitProgress(UploadPhase::uploading(), file.fileName, file.fileIndex, file.totalFiles, onProgress);

        QList<qint64> pending;
        for (qint64 chunk = 0; chunk < file.totalChunks; ++chunk) {
            if (!existing.contains(chunk))
                pending.append(chunk);
        }
        if (!pending.isEmpty())
            co_await runWindow(file, pending);

        if (checkCancelled())
            throw Cancelled();
        if (checkPausing())
            throw Paused(); // its assemble comes with the job's continuation
        // What the service holds now must be one version of the file, the one the fingerprint names.
        // Named: GCC 12 destroys the captures of a lambda temporary inside a co_await expression twice.
        auto check = [source = file.source, path = file.path, stamp = file.preparedStamp] {
            return isUnchanged(*source, path, stamp);
        };
        const bool unchanged = co_await QtConcurrent::run(std::move(check));
        if (!unchanged)
            throw ChunkReadError::changed(file.fileName);
        if (onAssembleStarting)
            onAssembleStarting({.item = index, .fileId = file.fileId, .fingerprint = file.fingerprint});
        confirm(index, co_await assemble(file));
    }
    co_return results;
}

QCoro::Task<UploadedFileResult> ChunkUploader::assemble(const FileJob& file)
{
    emitProgress(UploadPhase::assembling(), file.fileName, file.fileIndex, file.totalFiles, file.onProgress);
    // Named: GCC 12 destroys the captures of a lambda temporary inside a co_await expression twice.
    const std::function<QCoro::Task<UploadedFileResult>()> request = [this, &file] {
        return m_apiClient.assembleChunks(file.sessionId, file.fileId, file.fileName, file.fileSize,
                                          file.totalChunks, file.fingerprint, &m_callAborter);
    };
    co_return co_await callService(file, UploadPhase::assembling(), request);
}

QCoro::Task<std::optional<UploadedFileResult>> ChunkUploader::assembleAgain(const FileJob& file)
{
    try {
        co_return co_await assemble(file);
    } catch (const APIError& answer) {
        if (!leavesFileUnassembled(answer))
            throw;
    }
    co_return std::nullopt;
}

template <typename Result>
QCoro::Task<Result> ChunkUploader::callService(const FileJob& file, UploadPhase phase,
                                               std::function<QCoro::Task<Result>()> call)
{
    while (true) {
        co_await m_sleepHold.untilResumed();
        if (checkCancelled())
            throw Cancelled();
        std::exception_ptr error;
        try {
            co_return co_await call();
        } catch (const APIError&) {
            error = std::current_exception();
        }
        if (checkCancelled())
            throw Cancelled(); // aborted by cancel(), not failed
        if (m_sleepHold.isPaused())
            continue; // aborted for the system's sleep
        if (!co_await waitedOutNetworkLoss(file, phase, error))
            std::rethrow_exception(error);
    }
}

QCoro::Task<bool> ChunkUploader::waitedOutNetworkLoss(const FileJob& file, UploadPhase phase,
                                                      std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        if (!error.isServiceUnreachable())
            co_return false;
    } catch (...) {
        co_return false;
    }
    const QMetaObject::Connection shown =
        connect(m_networkWait.get(), &NetworkWait::waitingChanged, this, [this, &file, phase](bool waiting) {
            emitProgress(waiting ? UploadPhase::waitingForNetwork() : phase, file.fileName, file.fileIndex,
                         file.totalFiles, file.onProgress);
        });
    const auto stopShowing = qScopeGuard([shown] { QObject::disconnect(shown); });
    co_return co_await m_networkWait->waitForService();
}

bool ChunkUploader::checkPausing()
{
    QMutexLocker locker(&m_mutex);
    return m_pausing;
}

void ChunkUploader::pause()
{
    QMutexLocker locker(&m_mutex);
    m_pausing = true;
}

bool ChunkUploader::checkCancelled()
{
    QMutexLocker locker(&m_mutex);
    return m_cancelled;
}

void ChunkUploader::cancel()
{
    {
        QMutexLocker locker(&m_mutex);
        m_cancelled = true;
    }
    // Connections may only be touched on the thread they belong to.
    if (QThread::currentThread() == thread())
        abortActiveTasks();
    else
        QMetaObject::invokeMethod(this, &ChunkUploader::abortActiveTasks, Qt::QueuedConnection);
}

void ChunkUploader::abortActiveTasks()
{
    QList<ChunkTransfer*> tasks;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_cancelled)
            return; // a new job has begun since the cancel() that asked for this
        tasks = m_activeTasks.values();
        m_activeTasks.clear();
        m_activeCallbacks.clear();
    }
    // Both wake their waiters from the event loop, not from here.
    if (m_networkWait)
        m_networkWait->cancel();
    m_sleepHold.resume(); // nothing holds a cancelled job; what waited sees the cancel
    for (ChunkTransfer* task : std::as_const(tasks))
        task->abort();
    // Last: the reply ends at once, and the job (and with it this uploader) may end before abort() returns.
    m_callAborter.abort(); // the probe or the assemble request, if one is under way
}

void ChunkUploader::holdForSleep()
{
    m_sleepHold.pause();
    QList<ChunkTransfer*> tasks;
    {
        QMutexLocker locker(&m_mutex);
        tasks = m_activeTasks.values();
    }
    for (ChunkTransfer* task : std::as_const(tasks))
        task->abort();
    m_callAborter.abort();
}

void ChunkUploader::continueAfterSleep()
{
    m_sleepHold.resume();
}

void ChunkUploader::setSendRateCap(qint64 bytesPerSecond)
{
    m_sendRateCap = bytesPerSecond;
    if (m_transport)
        m_transport->setSendRateCap(bytesPerSecond);
}

void ChunkUploader::emitProgress(const UploadPhase& phase, const QString& fileName, qint64 fileIndex,
                                 qint64 totalFiles, const ProgressCallback& callback)
{
    UploadProgressCounter::Figures figures;
    {
        QMutexLocker locker(&m_mutex);
        figures = m_progress.sample(Clock::now());
    }
    if (callback)
        callback(UploadProgressCounter::snapshot(figures, phase, fileName, fileIndex, totalFiles));
}

} // namespace corvex
