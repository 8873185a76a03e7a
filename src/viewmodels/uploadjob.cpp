#include "uploadjob.h"

#include "models/l10n.h"
#include "services/cancelled.h"
#include "services/failuredescription.h"
#include "services/folderarchiver.h"
#include "services/paused.h"
#include "services/resumeditems.h"
#include "services/transfercreator.h"
#include "services/uploadsession.h"
#include "viewmodels/failurekind.h"
#include "viewmodels/preferences.h"
#include "viewmodels/uploadnotifier.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QPointer>

namespace corvex {

Q_DECLARE_LOGGING_CATEGORY(lcUploads)

// The job from start to end, and what its end does to the state.

QCoro::Task<> Uploads::runUploadJob(std::shared_ptr<UploadJob> job)
{
    const QPointer<Uploads> self(this);
    std::optional<Transfer> transfer;
    std::exception_ptr failure;
    try {
        transfer = co_await sendUploadJob(job);
    } catch (...) {
        failure = std::current_exception();
    }
    // The app is ending: the record and the archives stay, and the next start goes on with them.
    if (!self || m_isClosing)
        co_return;
    if (transfer)
        publishTransfer(*transfer);
    else
        finishUploadJob(job, failure);
    // Its archives stay while the job is unfinished, or already going on (a resume during the pause).
    const auto continues = [&job](const UploadJobRecord& record) {
        return record.sessionId == job->record.sessionId;
    };
    const bool kept =
        (m_unfinishedJob && continues(*m_unfinishedJob)) || (m_uploadJob && continues(m_uploadJob->record));
    if (!kept)
        FolderArchiver::cleanup(job->items);
}

QCoro::Task<Transfer> Uploads::sendUploadJob(std::shared_ptr<UploadJob> job)
{
    const QPointer<Uploads> self(this);
    co_await assembleUploadJob(job);
    if (!self || job->cancelled)
        throw Cancelled();

    const UploadJobRecord& record = job->record;
    const qint64 total = totalSize(job->items);
    setUploadSnapshot({.phase = UploadPhase::finalizing(),
                       .currentFileName = job->items.first().originalName,
                       .currentFileIndex = job->items.size() - 1,
                       .totalFiles = job->items.size(),
                       .bytesUploaded = total,
                       .totalBytes = total,
                       .fractionCompleted = 0.99});
    // On disk before the request goes out: the service may make the transfer and the app never read that.
    const std::weak_ptr<UploadJob> weakJob = job;
    const TransferCreator::StartingCallback onCreationStarting = [self,
                                                                  weakJob](const CreationRequest& request) {
        if (const std::shared_ptr<UploadJob> creatingJob = weakJob.lock(); creatingJob && self) {
            creatingJob->record.unansweredCreation = request;
            self->recordJob(creatingJob);
        }
    };
    const TransferOrder order{.token = job->token,
                              .sessionId = record.sessionId,
                              .files = job->files,
                              .title = record.title,
                              .retentionDays = record.retentionDays,
                              .sendEmailReceipt = record.sendEmailReceipt};
    TransferCreator creator(m_apiClient, &job->creationAborter);
    Transfer transfer = co_await creator.create(order, record.unansweredCreation, onCreationStarting);
    // Cancelled as the answer arrived, too late to abort the call: the user asked for no link.
    if (!self || job->cancelled)
        throw Cancelled();
    co_return transfer;
}

QCoro::Task<> Uploads::assembleUploadJob(std::shared_ptr<UploadJob> job)
{
    const QPointer<Uploads> self(this);
    UploadJobRecord& record = job->record;
    resumeditems::Restored restored;
    if (record.items.isEmpty())
        restored.items = co_await FolderArchiver::prepareItemsInBackground(record.urls);
    else
        restored = co_await resumeditems::restoreInBackground(record.items, record.confirmed);
    if (!self || job->cancelled)
        throw Cancelled();
    if (!restored.changedItem.isEmpty())
        throw ChunkReadError::changed(restored.changedItem);
    job->items = std::move(restored.items);
    if (job->items.isEmpty())
        throw FolderArchiverError::unreadableItem(L10n::tr("error_no_readable_files"));
    if (record.items.isEmpty())
        record.title = transferTitle(job->items);
    record.items = job->items;
    recordJob(job);

    checkSizeLimit(totalSize(job->items), job->profile.maxFileSizeBytes);
    if (job->pausing)
        throw Paused();

    job->uploader = std::make_unique<ChunkUploader>(m_apiClient);
    job->uploader->setSendRateCap(Preferences::uploadRateCap());
    const std::weak_ptr<UploadJob> weakJob = job;
    const ChunkUploader::ProgressCallback onProgress = [self,
                                                        weakJob](const UploadProgressSnapshot& snapshot) {
        if (const std::shared_ptr<UploadJob> progressJob = weakJob.lock(); progressJob && self)
            self->applyProgress(progressJob, snapshot);
    };
    const ChunkUploader::AssembledCallback onAssembled = [self, weakJob](qsizetype index,
                                                                         const UploadedFileResult& file) {
        if (const std::shared_ptr<UploadJob> assembledJob = weakJob.lock(); assembledJob && self) {
            assembledJob->record.confirmed.insert(index, file);
            assembledJob->record.unansweredAssemble.reset();
            self->recordJob(assembledJob);
        }
    };
    // On disk before the request goes out: the service may make the file and the app never read that.
    const ChunkUploader::AssembleStartingCallback onAssembleStarting =
        [self, weakJob](const AssembleRequest& request) {
            if (const std::shared_ptr<UploadJob> assemblingJob = weakJob.lock(); assemblingJob && self) {
                assemblingJob->record.unansweredAssemble = request;
                self->recordJob(assemblingJob);
            }
        };
    job->files = co_await job->uploader->upload(job->items, record.sessionId, onProgress, record.confirmed,
                                                onAssembled, record.unansweredAssemble, onAssembleStarting);
}

void Uploads::publishTransfer(const Transfer& transfer)
{
    m_uploadJob.reset();
    m_journal.remove();
    setMenuBarTitle(std::nullopt);
    setUploadSnapshot(UploadProgressSnapshot::idle());
    emit transferCreated(transfer);
    if (Preferences::notifyOnComplete() && !m_isUserWatching)
        m_notifier.announceTransfer(transfer);
    qCDebug(lcUploads) << "upload: transfer created";
}

void Uploads::applyProgress(const std::shared_ptr<UploadJob>& job, const UploadProgressSnapshot& snapshot)
{
    // A pausing job's last chunks still report; the panel says paused already.
    if (m_uploadJob != job || job->pausing)
        return;
    setUploadSnapshot(snapshot);
    switch (snapshot.phase.kind()) {
    case UploadPhase::Kind::Uploading:
        setMenuBarTitle(u' ' + QString::number(snapshot.percentInt()) + u'%');
        break;
    case UploadPhase::Kind::Assembling:
        setMenuBarTitle(QStringLiteral(" 99%"));
        break;
    default:
        break;
    }
}

void Uploads::finishUploadJob(const std::shared_ptr<UploadJob>& job, std::exception_ptr failure)
{
    // A cancelled job was already taken off the state by cancelUpload(); what is shown now may belong to a
    // newer job.
    if (m_uploadJob != job)
        return;

    if (isFailureOf<Paused>(failure)) {
        job->record.paused = true;
        recordJob(job);
        m_uploadJob.reset();
        m_unfinishedJob = job->record;
        qCDebug(lcUploads) << "upload: paused";
        if (job->resumeWhenStopped)
            resumeUpload();
        return;
    }
    m_uploadJob.reset();
    setMenuBarTitle(std::nullopt);

    if (isFailureOf<Cancelled>(failure)) {
        qCDebug(lcUploads) << "upload: cancelled";
        m_journal.remove();
        setUploadSnapshot(UploadProgressSnapshot::idle());
    } else if (isUnauthorizedFailure(failure)) {
        setUploadSnapshot(UploadProgressSnapshot::idle());
        emit sessionRejected();
    } else {
        qCDebug(lcUploads) << "upload: failed";
        // A file that is not what was prepared any more cannot go on in this session: the retry starts over.
        if (isFailureOf<ChunkReadError>(failure))
            m_journal.remove();
        else
            m_unfinishedJob = job->record;
        const QString description = describeFailure(failure);
        setUploadSnapshot({.phase = UploadPhase::failed(description),
                           .currentFileName = lastPathComponent(job->record.urls.first()),
                           .totalFiles = job->record.urls.size(),
                           .canRetry = true});
        if (Preferences::notifyOnComplete() && !m_isUserWatching)
            m_notifier.announceFailure(description);
    }
}

void Uploads::stopUploadJob(std::shared_ptr<UploadJob> job)
{
    // Held here: a call that ends at once unwinds the job within cancel() or abort(), and the job may drop
    // its last other owner on the way.
    job->cancelled = true;
    job->creationAborter.abort();
    if (job->uploader)
        job->uploader->cancel();
}

} // namespace corvex
