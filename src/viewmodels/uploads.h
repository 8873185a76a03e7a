#pragma once

#include "models/transfer.h"
#include "models/uploadstate.h"
#include "services/uploadjournal.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

namespace corvex {

class APIClient;
class Session;
class UploadNotifier;

// The upload: one job at a time, from the files handed in to the transfer made of them, with its progress,
// cancel, retry, pause and resume. The running or unfinished job is recorded in the journal, so that it
// goes on after a restart. Files handed in while signed out are parked until the sign-in.
class Uploads : public QObject
{
    Q_OBJECT
    Q_PROPERTY(corvex::UploadProgressSnapshot uploadSnapshot READ uploadSnapshot NOTIFY uploadSnapshotChanged)
    // An upload is under way: preparing, uploading, assembling or finalizing.
    Q_PROPERTY(bool isUploadActive READ isUploadActive NOTIFY uploadSnapshotChanged)
    Q_PROPERTY(QList<QUrl> pendingUploadURLs READ pendingUploadURLs NOTIFY pendingUploadURLsChanged)

public:
    // Jobs go up under `session`'s token and account; their ends are announced through `notifier`.
    Uploads(APIClient& apiClient, const Session& session, UploadNotifier& notifier,
            QObject* parent = nullptr);
    ~Uploads() override;

    const UploadProgressSnapshot& uploadSnapshot() const { return m_uploadSnapshot; }
    bool isUploadActive() const { return m_uploadSnapshot.phase.isActive(); }
    const QList<QUrl>& pendingUploadURLs() const { return m_pendingUploadURLs; }

    Q_INVOKABLE void uploadURLs(const QList<QUrl>& urls);
    void uploadHandedInURLs(const QList<QUrl>& urls);
    Q_INVOKABLE void cancelUpload();
    Q_INVOKABLE void dismissFailedUpload();
    Q_INVOKABLE void retryLastUpload();
    // Pause stops the job cleanly (the chunks in flight finish, no new one starts); it stays recorded as
    // paused, across restarts too, until resumed or cancelled.
    Q_INVOKABLE void pauseUpload();
    Q_INVOKABLE void resumeUpload();
    // Around the system's sleep: the upload's requests stop, and go on by themselves after
    // continueUploadAfterSleep().
    void holdUploadForSleep();
    void continueUploadAfterSleep();
    // The rate cap of the preferences changed: it applies to the upload under way.
    void applyRateCap();

    // At start or sign-in: the unfinished job of the account signed in goes on (or shows as paused); one of
    // another account is dropped.
    void resumeRecordedJob();
    // The unfinished job ends for good: its archives and its record go.
    void discardUnfinishedJob();
    // The popover stays open while the user works in other windows, so only one that is open and active is
    // one the user is looking at; an upload's end is announced otherwise.
    void setUserWatching(bool watching) { m_isUserWatching = watching; }

signals:
    void uploadSnapshotChanged();
    void pendingUploadURLsChanged();
    // What the tray shows beside its icon: the progress, or nothing.
    void trayTitleChanged(const std::optional<QString>& title);
    void started();
    void transferCreated(const corvex::Transfer& transfer);
    // For the banner.
    void failed(const QString& description);
    void sessionRejected();

private:
    struct UploadJob;

    void setUploadSnapshot(const UploadProgressSnapshot& snapshot);
    void setPendingUploadURLs(const QList<QUrl>& urls);
    // Files parked while signed out go up once signed in.
    void uploadParkedURLs();
    // A new job from `urls`, or the continuation of `unfinished`.
    void startUpload(QList<QUrl> urls, std::optional<UploadJobRecord> unfinished);
    // Writes the running job's record, unless it was cancelled meanwhile.
    void recordJob(const std::shared_ptr<UploadJob>& job);
    void showPaused(const UploadProgressSnapshot& snapshot);
    // Tells a job to stop: its uploader and the transfer's creation end, and it unwinds by itself.
    static void stopUploadJob(std::shared_ptr<UploadJob> job);
    // The job from start to end: assembleUploadJob() prepares and uploads the items, sendUploadJob() then
    // creates the transfer.
    QCoro::Task<> runUploadJob(std::shared_ptr<UploadJob> job);
    QCoro::Task<Transfer> sendUploadJob(std::shared_ptr<UploadJob> job);
    QCoro::Task<> assembleUploadJob(std::shared_ptr<UploadJob> job);
    void publishTransfer(const Transfer& transfer);
    void applyProgress(const std::shared_ptr<UploadJob>& job, const UploadProgressSnapshot& snapshot);
    void finishUploadJob(const std::shared_ptr<UploadJob>& job, std::exception_ptr failure);
    void setMenuBarTitle(const std::optional<QString>& title);
    static QString lastPathComponent(const QUrl& url);

    APIClient& m_apiClient;
    const Session& m_session;
    UploadNotifier& m_notifier;
    UploadProgressSnapshot m_uploadSnapshot = UploadProgressSnapshot::idle();
    QList<QUrl> m_pendingUploadURLs;
    // Files handed in while the session is being restored wait here.
    QList<QUrl> m_urlsAwaitingStartUp;
    bool m_isUserWatching = false;
    // The running upload: its task, uploader and items. A cancelled job that is still unwinding is no
    // longer here, and touches nothing that belongs to a newer one.
    std::shared_ptr<UploadJob> m_uploadJob;
    // The state is being destroyed: a job that ends now is unfinished, not cancelled.
    bool m_isClosing = false;
    QList<QUrl> m_lastUploadURLs;
    // The last job when it failed or was paused: its retry or resume continues it under the same session, so
    // neither an assembled file nor a transfer the service made but never answered is sent or made twice.
    std::optional<UploadJobRecord> m_unfinishedJob;
    // Where the running or unfinished job is recorded, so that it outlives the app.
    UploadJournal m_journal;
};

} // namespace corvex
