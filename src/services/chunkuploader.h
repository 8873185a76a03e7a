#pragma once

#include "models/uploadedfileresult.h"
#include "models/uploadstate.h"
#include "services/apicallaborter.h"
#include "services/assemblerequest.h"
#include "services/chunkreaderror.h"
#include "services/chunktransfer.h"
#include "services/chunktransport.h"
#include "services/folderarchiver.h"
#include "services/jobpause.h"
#include "services/networkwait.h"
#include "services/stallrule.h"
#include "services/uploadprogress.h"
#include "services/uploadsession.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvex {

class APIClient;

// Uploads the items of one job, file after file: a probe for what the service already holds, the missing
// 10 MiB chunks with up to three in flight and three attempts each, then the assemble request. Reports
// progress as snapshots. A failure that means the network is gone spends no attempt: the job waits for the
// service (see NetworkWait) and goes on by itself. One uploader serves one job; it must outlive the upload()
// it runs, and upload() runs on the uploader's thread. cancel() may come from any thread.
//
// A job continued after a failure, a pause or a restart names the files the service already assembled: those
// are not sent again, and count as done. It also names the file whose assemble request went out unanswered:
// that request goes again first, and the file is sent only if the service did not make it.
//
// Throws the first failure: APIError (service, transport or status of a chunk), ChunkReadError, Cancelled
// after cancel(), or Paused after pause().
class ChunkUploader : public QObject
{
    Q_OBJECT
public:
    // May be called from the uploader's thread at any time, including while another snapshot is delivered.
    using ProgressCallback = std::function<void(const UploadProgressSnapshot&)>;
    // Called on the uploader's thread as the service confirms each file's assemble.
    using AssembledCallback = std::function<void(qsizetype itemIndex, const UploadedFileResult&)>;
    // Called on the uploader's thread just before a file's assemble request goes out.
    using AssembleStartingCallback = std::function<void(const AssembleRequest&)>;

    static constexpr int maxChunksInFlight = 3;
    static constexpr int maxAttempts = 3;
    static constexpr std::chrono::milliseconds defaultRetryDelay{800};
    // Longest a chunk request may go (almost) without progress, and longest it may take in all.
    static constexpr std::chrono::seconds chunkStallTime = stallrule::stallTime;
    static constexpr std::chrono::seconds chunkTotalTime{7200};

    explicit ChunkUploader(APIClient& apiClient, QObject* parent = nullptr);

    // `confirmed`: the files of this session that the service already assembled; `unanswered`: the assemble
    // request whose answer the job never read.
    QCoro::Task<QList<UploadedFileResult>> upload(QList<PreparedUploadItem> items, QString sessionId,
                                                  ProgressCallback onProgress, ConfirmedFiles confirmed = {},
                                                  AssembledCallback onAssembled = {},
                                                  std::optional<AssembleRequest> unanswered = {},
                                                  AssembleStartingCallback onAssembleStarting = {});
    // Stops the job cleanly: no new chunk starts, the chunks in flight finish, then upload() throws
    // Paused. Nothing sent is lost or sent twice when the job continues. May come from any thread.
    void pause();
    // Stops the job: requests in flight (chunks, the probe, the assemble request) are aborted, no new one
    // starts, upload() throws Cancelled. A retry wait in progress runs out first. Never waits for anything.
    void cancel();
    // Holds the job while the system sleeps: chunk requests in flight are aborted (a connection rarely
    // outlives the sleep, and a 10 MiB chunk need not finish within the few seconds the system grants),
    // and they and the rest start again after continueAfterSleep(). On the uploader's thread.
    void holdForSleep();
    void continueAfterSleep();
    // Caps the bytes per second of the job's chunk requests together, those in flight included; 0 for none.
    void setSendRateCap(qint64 bytesPerSecond);

    // The wait before the second attempt of a chunk; the wait before the third is twice as long. Tests
    // shorten it where the waits are not what they check.
    void setRetryDelay(std::chrono::milliseconds firstDelay) { m_retryDelay = firstDelay; }

private:
    struct FileJob;
    struct Window;
    struct RequestContext;

    QCoro::Task<UploadedFileResult> assemble(const FileJob& file);
    // The file if the service made it at the unanswered request; nothing if the file must be sent.
    QCoro::Task<std::optional<UploadedFileResult>> assembleAgain(const FileJob& file);
    QCoro::Task<> runWindow(const FileJob& file, QList<qint64> pending);
    QCoro::Task<> runLane(const FileJob& file, Window& window);
    QCoro::Task<> uploadSingleChunkWithRetry(const FileJob& file, Window& window, qint64 chunkIndex);
    QCoro::Task<> waitBeforeRetry(Window& window, std::chrono::milliseconds delay);
    QCoro::Task<> sendChunk(const FileJob& file, qint64 chunkIndex);
    // A call of the service client for the file: one cut short by holdForSleep() goes again after
    // continueAfterSleep(), one that met a lost network goes again once the service answers.
    template <typename Result>
    QCoro::Task<Result> callService(const FileJob& file, UploadPhase phase,
                                    std::function<QCoro::Task<Result>()> call);
    // True when `failure` came from a lost network that is back now: the request goes again, and the
    // attempt does not count. Shows the wait as the job's phase meanwhile, then `phase` again.
    QCoro::Task<bool> waitedOutNetworkLoss(const FileJob& file, UploadPhase phase,
                                           std::exception_ptr failure);
    void failWindow(Window& window, std::exception_ptr error);

    // Before the request starts: false once the job is cancelled, and the request must not start.
    bool registerTask(ChunkTransfer* transfer, const QString& requestToken, qint64 chunkIndex,
                      const ProgressCallback& onProgress);
    void unregisterTask(const QString& requestToken);
    bool checkCancelled();
    bool checkPausing();
    void abortActiveTasks();
    void onBodyProgress(const RequestContext& context, qint64 bytesSent, qint64 bytesExpected);
    void emitProgress(const UploadPhase& phase, const QString& fileName, qint64 fileIndex, qint64 totalFiles,
                      const ProgressCallback& callback);

    APIClient& m_apiClient;
    APICallAborter m_callAborter; // ends the probe or the assemble request under way on cancel()
    // The chunk requests of the job under way, and their open connections. Used on the uploader's thread
    // only.
    std::unique_ptr<ChunkTransport> m_transport;
    std::unique_ptr<NetworkWait> m_networkWait;
    JobPause m_sleepHold;
    qint64 m_sendRateCap = 0;
    std::chrono::milliseconds m_retryDelay = defaultRetryDelay;

    // Guards everything below. Never held while calling out: replies are aborted and callbacks run after
    // it is released.
    QMutex m_mutex;
    QHash<QString, ChunkTransfer*> m_activeTasks;
    QHash<QString, ProgressCallback> m_activeCallbacks;
    UploadProgressCounter m_progress;
    bool m_cancelled = false;
    bool m_pausing = false;
};

} // namespace corvex
