#include "uploads.h"

#include "models/l10n.h"
#include "services/folderarchiver.h"
#include "services/resumeditems.h"
#include "services/uploadsession.h"
#include "viewmodels/preferences.h"
#include "viewmodels/session.h"
#include "viewmodels/uploadjob.h"
#include "viewmodels/uploadnotifier.h"

#include <QLoggingCategory>
#include <QThreadPool>

namespace corvex {

Q_LOGGING_CATEGORY(lcUploads, "corvex.state.uploads", QtWarningMsg)

Uploads::Uploads(APIClient& apiClient, const Session& session, UploadNotifier& notifier, QObject* parent)
    : QObject(parent), m_apiClient(apiClient), m_session(session), m_notifier(notifier)
{
    // "Try again" retries the failure on show; once it is retried, dismissed or followed by another upload,
    // the notification has nothing left to retry.
    connect(&m_notifier, &UploadNotifier::retryRequested, this, [this] {
        if (m_uploadSnapshot.phase.kind() == UploadPhase::Kind::Failed)
            retryLastUpload();
    });
    connect(&m_session, &Session::startUpFinished, this, [this] {
        if (!m_urlsAwaitingStartUp.isEmpty())
            uploadHandedInURLs(std::exchange(m_urlsAwaitingStartUp, {}));
    });
    connect(&m_session, &Session::signInCompleted, this, &Uploads::uploadParkedURLs);
    // The archives of a recorded job are held first: the job goes on with them once signed in.
    if (const std::optional<UploadJobRecord> recorded = m_journal.load())
        resumeditems::holdArchives(recorded->items);
    // Archives left by a run that ended abruptly (folders in use by a running process are held and stay);
    // the folder may be large, so not on the main thread.
    QThreadPool::globalInstance()->start(&FolderArchiver::removeLeftoverArchives);
}

Uploads::~Uploads()
{
    // The job's coroutine sees that the state is closing and ends; its record and archives stay for the next
    // start.
    m_isClosing = true;
    if (m_uploadJob)
        stopUploadJob(m_uploadJob);
}

// The name the file manager shows for a location, also for a folder written with a trailing slash.
QString Uploads::lastPathComponent(const QUrl& url)
{
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

void Uploads::setUploadSnapshot(const UploadProgressSnapshot& snapshot)
{
    m_uploadSnapshot = snapshot;
    emit uploadSnapshotChanged();
}

void Uploads::setPendingUploadURLs(const QList<QUrl>& urls)
{
    m_pendingUploadURLs = urls;
    emit pendingUploadURLsChanged();
}

void Uploads::uploadParkedURLs()
{
    if (!m_pendingUploadURLs.isEmpty()) {
        const QList<QUrl> parked = m_pendingUploadURLs;
        setPendingUploadURLs({});
        uploadURLs(parked);
    }
}

void Uploads::applyRateCap()
{
    if (m_uploadJob && m_uploadJob->uploader)
        m_uploadJob->uploader->setSendRateCap(Preferences::uploadRateCap());
}

void Uploads::uploadURLs(const QList<QUrl>& urls)
{
    // Until the stored session is restored, it is not known whether the files can go up or must be parked:
    // they wait, whichever way they came in.
    if (m_session.isRestoringSession() && !urls.isEmpty()) {
        m_urlsAwaitingStartUp.append(urls);
        return;
    }
    startUpload(urls, std::nullopt);
}

void Uploads::uploadHandedInURLs(const QList<QUrl>& urls)
{
    // A drop on the busy popover is ignored where the user sees the upload; files handed in from a file
    // manager or the command line would vanish unseen, so they are refused out loud.
    if (m_uploadSnapshot.phase.isActive() && !urls.isEmpty()) {
        emit failed(L10n::tr("upload_busy_for_drop"));
        return;
    }
    uploadURLs(urls);
}

void Uploads::startUpload(QList<QUrl> urls, std::optional<UploadJobRecord> unfinished)
{
    if (urls.isEmpty())
        return;
    if (!m_session.isAuthenticated()) {
        setPendingUploadURLs(urls);
        emit failed(L10n::tr("auth_required_for_drop"));
        return;
    }
    if (m_uploadSnapshot.phase.isActive())
        return;

    if (!unfinished)
        discardUnfinishedJob();
    m_unfinishedJob.reset();
    m_lastUploadURLs = urls;
    emit started();

    auto job = std::make_shared<UploadJob>();
    job->record = unfinished ? std::move(*unfinished)
                             : UploadJobRecord{
                                   .account = m_session.currentUser()->email,
                                   .urls = urls,
                                   .sessionId = makeUploadSessionId(),
                                   .retentionDays = Preferences::retentionDaysFor(*m_session.currentUser()),
                                   .sendEmailReceipt = Preferences::sendEmailReceipt(),
                               };
    job->record.paused = false;
    job->token = *m_session.sessionToken();
    job->profile = *m_session.currentUser();

    setUploadSnapshot({.phase = UploadPhase::preparing(),
                       .currentFileName = lastPathComponent(urls.first()),
                       .totalFiles = urls.size()});
    setMenuBarTitle(QStringLiteral(" ..."));
    m_uploadJob = job;
    recordJob(job);
    qCDebug(lcUploads) << "upload: started with" << urls.size() << "item(s)";
    runUploadJob(job);
}

void Uploads::resumeRecordedJob()
{
    std::optional<UploadJobRecord> recorded = m_journal.load();
    if (!recorded || m_uploadJob || m_unfinishedJob)
        return;
    if (recorded->account != m_session.currentUser()->email) {
        qCWarning(lcUploads) << "upload: the unfinished job belongs to another account; it is dropped";
        m_unfinishedJob = std::move(recorded);
        discardUnfinishedJob();
        return;
    }
    m_lastUploadURLs = recorded->urls;
    if (!recorded->paused) {
        qCDebug(lcUploads) << "upload: the unfinished job goes on";
        const QList<QUrl> urls = recorded->urls;
        startUpload(urls, std::move(recorded));
        return;
    }
    const qint64 total = totalSize(recorded->items);
    qint64 confirmed = 0;
    for (auto file = recorded->confirmed.cbegin(); file != recorded->confirmed.cend(); ++file)
        confirmed += recorded->items.value(file.key()).fileSize;
    m_unfinishedJob = std::move(recorded);
    showPaused({.currentFileName = lastPathComponent(m_unfinishedJob->urls.first()),
                .totalFiles = m_unfinishedJob->urls.size(),
                .bytesUploaded = confirmed,
                .totalBytes = total,
                .fractionCompleted = total > 0 ? double(confirmed) / double(total) : 0});
}

void Uploads::showPaused(const UploadProgressSnapshot& snapshot)
{
    UploadProgressSnapshot paused = snapshot;
    paused.phase = UploadPhase::paused();
    paused.speedBytesPerSecond = 0;
    setUploadSnapshot(paused);
    // The ring stays: the job is not over.
    setMenuBarTitle(u' ' + QString::number(paused.percentInt()) + u'%');
}

void Uploads::discardUnfinishedJob()
{
    if (m_unfinishedJob)
        FolderArchiver::cleanup(m_unfinishedJob->items);
    m_unfinishedJob.reset();
    m_journal.remove();
}

void Uploads::recordJob(const std::shared_ptr<UploadJob>& job)
{
    if (m_uploadJob == job)
        m_journal.save(job->record);
}

void Uploads::cancelUpload()
{
    if (m_uploadJob) {
        stopUploadJob(m_uploadJob);
        m_uploadJob.reset();
    }
    discardUnfinishedJob();
    setMenuBarTitle(std::nullopt);
    setUploadSnapshot(UploadProgressSnapshot::idle());
}

void Uploads::pauseUpload()
{
    const UploadPhase::Kind phase = m_uploadSnapshot.phase.kind();
    // The transfer's creation is a single request: too late to pause.
    if (!m_uploadJob || m_uploadJob->pausing || phase == UploadPhase::Kind::Finalizing)
        return;
    m_uploadJob->pausing = true;
    m_uploadJob->record.paused = true;
    recordJob(m_uploadJob);
    if (m_uploadJob->uploader)
        m_uploadJob->uploader->pause();
    showPaused(m_uploadSnapshot);
}

void Uploads::resumeUpload()
{
    if (m_uploadSnapshot.phase.kind() != UploadPhase::Kind::Paused)
        return;
    // Still letting its last chunks finish: it starts again once they have.
    if (m_uploadJob) {
        m_uploadJob->resumeWhenStopped = true;
        return;
    }
    if (!m_unfinishedJob)
        return;
    setUploadSnapshot(UploadProgressSnapshot::idle());
    startUpload(m_unfinishedJob->urls, m_unfinishedJob);
}

void Uploads::holdUploadForSleep()
{
    if (m_uploadJob && m_uploadJob->uploader)
        m_uploadJob->uploader->holdForSleep();
}

void Uploads::continueUploadAfterSleep()
{
    if (m_uploadJob && m_uploadJob->uploader)
        m_uploadJob->uploader->continueAfterSleep();
}

void Uploads::dismissFailedUpload()
{
    if (m_uploadSnapshot.phase.kind() != UploadPhase::Kind::Failed)
        return;
    discardUnfinishedJob();
    setUploadSnapshot(UploadProgressSnapshot::idle());
}

void Uploads::retryLastUpload()
{
    if (m_lastUploadURLs.isEmpty())
        return;
    setUploadSnapshot(UploadProgressSnapshot::idle());
    startUpload(m_lastUploadURLs, m_unfinishedJob);
}

void Uploads::setMenuBarTitle(const std::optional<QString>& title)
{
    emit trayTitleChanged(title);
}

} // namespace corvex
