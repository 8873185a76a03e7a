/*
 * Holds the state that the interface observes and runs the flows that change it: start-up,
 * sign-in, the transfer list, one upload job at a time and the actions on a transfer. The flows
 * are coroutines that check a QPointer to the state after a wait, before they touch it again. A
 * job lives in m_uploadJob while it runs and in m_unfinishedJob once it is paused or has failed in
 * a way that can go on; m_journal keeps its copy on disk for the next start. In the list, upload
 * and revoke flows, a rejected session ends in handleUnauthorized().
 */
#include "appstate.h"

#include "models/l10n.h"
#include "models/signincode.h"
#include "platform/desktopservices.h"
#include "platform/keychainservice.h"
#include "platform/notificationservice.h"
#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/chunkuploader.h"
#include "services/failuredescription.h"
#include "services/folderarchiver.h"
#include "services/paused.h"
#include "services/resumeditems.h"
#include "services/transfercreator.h"
#include "services/uploadsession.h"
#include "viewmodels/preferences.h"
#include "viewmodels/uploadnotifier.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>

namespace corvex {

// Warnings and above by default: the qCDebug lines appear only when the category is switched on,
// for example through QT_LOGGING_RULES.
Q_LOGGING_CATEGORY(lcState, "corvex.state", QtWarningMsg)

// Everything one upload job needs, taken when it starts, and what it makes on the way.
struct AppState::UploadJob
{
    // What finishes the job, recorded as it goes: items, session, confirmed files, options.
    UploadJobRecord record;
    // The job's own copies of token and profile: it goes on with those it started with, whatever
    // the state holds later.
    QString token;
    UserProfile profile;

    // Set by stopUploadJob() and never cleared. The job's coroutines read it after their waits and
    // throw Cancelled.
    bool cancelled = false;
    // Paused while it ran: it stops at the next chunk's turn. A resume meanwhile starts it again at its stop.
    bool pausing = false;
    bool resumeWhenStopped = false;
    // Filled by assembleUploadJob(). When the run ends, runUploadJob() removes their archives
    // unless the job is to go on.
    QList<PreparedUploadItem> items;
    std::unique_ptr<ChunkUploader> uploader;
    // Ends the transfer's creation when the user cancels while it runs.
    APICallAborter creationAborter;
    QList<UploadedFileResult> files;
};

namespace {

// Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be null,
// so callers ask only after a call has failed.
bool isUnauthorized(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error.kind() == APIError::Kind::unauthorized;
    } catch (...) {
        return false;
    }
}

// Also true for a type derived from Failure, as the handler catches by reference.
template <typename Failure> bool isFailureOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The name the file manager shows for a location, also for a folder written with a trailing slash.
QString lastPathComponent(const QUrl& url)
{
    // "/home/me/Photos/" gives "Photos". The root alone keeps its slash in the loop and gives an
    // empty name.
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

// Only the address of the last user is read here, to fill the sign-in field; the session token
// stays unread until bootstrap().
AppState::AppState(APIClient& apiClient, QObject* parent)
    : QObject(parent), m_apiClient(apiClient), m_notifier(new UploadNotifier(this)),
      m_transfers(new TransferListModel(this)),
      m_authEmail(KeychainService::loadUserEmail().value_or(QString())),
      m_clock([] { return std::chrono::steady_clock::now(); })
{
    m_copiedBadgeTimer.setSingleShot(true);
    // A coarse timer may fire a little early, and the mark is meant to stay its full time.
    m_copiedBadgeTimer.setTimerType(Qt::PreciseTimer);
    m_copiedBadgeTimer.setInterval(copiedBadgeDuration);
    connect(&m_copiedBadgeTimer, &QTimer::timeout, this, [this] { setCopiedTransferId(std::nullopt); });
    // A notification's buttons do what the row's buttons and the failure's retry button do.
    connect(m_notifier, &UploadNotifier::copyLinkRequested, this, &AppState::copyLinkOf);
    connect(m_notifier, &UploadNotifier::openRequested, this, &AppState::openInBrowser);
    // "Try again" retries the failure on show; once it is retried, dismissed or followed by another upload,
    // the notification has nothing left to retry.
    connect(m_notifier, &UploadNotifier::retryRequested, this, [this] {
        if (m_uploadSnapshot.phase.kind() == UploadPhase::Kind::Failed)
            retryLastUpload();
    });
    connect(m_notifier, &UploadNotifier::popoverRequested, this, &AppState::popoverRequested);
    NotificationService::requestPermissionIfNeeded();
    // The archives of a recorded job are held first: the job goes on with them once signed in.
    if (const std::optional<UploadJobRecord> recorded = m_journal.load())
        resumeditems::holdArchives(recorded->items);
    // Archives left by a run that ended abruptly (folders in use by a running process are held and stay);
    // the folder may be large, so not on the main thread.
    QThreadPool::globalInstance()->start(&FolderArchiver::removeLeftoverArchives);
}

AppState::~AppState()
{
    // The job's coroutine sees that the state is closing and ends; its record and archives stay for the next
    // start.
    m_isClosing = true;
    // m_isClosing must be set by now: stopping can unwind the job's coroutine before it returns,
    // and runUploadJob() would then finish the job and remove its record.
    if (m_uploadJob)
        stopUploadJob(m_uploadJob);
}

// ---- Observed fields ----

void AppState::setCurrentUser(const std::optional<UserProfile>& user)
{
    m_currentUser = user;
    emit currentUserChanged();
    emit isAuthenticatedChanged();
}

void AppState::setTransfers(const QList<Transfer>& transfers)
{
    m_transfers->setTransfers(transfers);
    emit transfersChanged();
}

void AppState::setIsBootstrapping(bool bootstrapping)
{
    m_isBootstrapping = bootstrapping;
    emit isBootstrappingChanged();
}

void AppState::setIsLoadingTransfers(bool loading)
{
    m_isLoadingTransfers = loading;
    emit isLoadingTransfersChanged();
}

void AppState::setUploadSnapshot(const UploadProgressSnapshot& snapshot)
{
    m_uploadSnapshot = snapshot;
    emit uploadSnapshotChanged();
}

void AppState::setShowingSettings(bool showing)
{
    m_showingSettings = showing;
    emit showingSettingsChanged();
}

void AppState::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
}

void AppState::clearErrorMessage()
{
    setErrorMessage(std::nullopt);
}

void AppState::setCopiedTransferId(std::optional<qint64> id)
{
    // The list model gets the same id, so that the property and the row's mark change together.
    m_copiedTransferId = id;
    m_transfers->setCopiedTransferId(id);
    emit copiedTransferIdChanged();
}

void AppState::setRevokingTransferId(std::optional<qint64> id)
{
    m_revokingTransferId = id;
    m_transfers->setRevokingTransferId(id);
    emit revokingTransferIdChanged();
}

void AppState::setPendingUploadURLs(const QList<QUrl>& urls)
{
    m_pendingUploadURLs = urls;
    emit pendingUploadURLsChanged();
}

void AppState::setAuthEmail(const QString& email)
{
    m_authEmail = email;
    emit authEmailChanged();
}

void AppState::setAuthStep(AuthStep step)
{
    m_authStep = step;
    emit authStepChanged();
}

void AppState::setIsAuthBusy(bool busy)
{
    m_isAuthBusy = busy;
    emit isAuthBusyChanged();
}

void AppState::setAuthErrorMessage(const std::optional<QString>& message)
{
    m_authErrorMessage = message;
    emit authErrorMessageChanged();
}

void AppState::setIsSigningOut(bool signingOut)
{
    m_isSigningOut = signingOut;
    emit isSigningOutChanged();
}

void AppState::setSessionToken(const std::optional<QString>& token)
{
    m_sessionToken = token;
    emit isAuthenticatedChanged();
}

QVariant AppState::currentUserValue() const
{
    // QML sees a missing user as null. The invalid QVariant that the two functions below return
    // arrives there as undefined.
    return m_currentUser ? QVariant::fromValue(*m_currentUser) : QVariant::fromValue(nullptr);
}

QVariant AppState::copiedTransferIdValue() const
{
    return m_copiedTransferId ? QVariant(*m_copiedTransferId) : QVariant();
}

QVariant AppState::revokingTransferIdValue() const
{
    return m_revokingTransferId ? QVariant(*m_revokingTransferId) : QVariant();
}

// ---- Preferences ----

qint64 AppState::retentionDays() const
{
    return Preferences::retentionDays();
}

void AppState::setRetentionDays(qint64 days)
{
    Preferences::setRetentionDays(days);
    emit retentionDaysChanged();
}

bool AppState::autoCopyLink() const
{
    return Preferences::autoCopyLink();
}

void AppState::setAutoCopyLink(bool on)
{
    Preferences::setAutoCopyLink(on);
    emit autoCopyLinkChanged();
}

bool AppState::notifyOnComplete() const
{
    return Preferences::notifyOnComplete();
}

void AppState::setNotifyOnComplete(bool on)
{
    Preferences::setNotifyOnComplete(on);
    emit notifyOnCompleteChanged();
}

bool AppState::keepAwakeWhileUploading() const
{
    return Preferences::keepAwakeWhileUploading();
}

void AppState::setKeepAwakeWhileUploading(bool on)
{
    Preferences::setKeepAwakeWhileUploading(on);
    emit keepAwakeWhileUploadingChanged();
}

int AppState::uploadRateCap() const
{
    return Preferences::uploadRateCap();
}

void AppState::setUploadRateCap(int bytesPerSecond)
{
    Preferences::setUploadRateCap(bytesPerSecond);
    // A running upload takes the new cap at once; a job still preparing its items has no uploader
    // and reads the cap in assembleUploadJob(). The value is read back from Preferences, so the
    // uploader gets what is stored there and not the raw argument.
    if (m_uploadJob && m_uploadJob->uploader)
        m_uploadJob->uploader->setSendRateCap(uploadRateCap());
    emit uploadRateCapChanged();
}

QList<int> AppState::uploadRateCapChoices()
{
    return Preferences::uploadRateCapChoices();
}

QString AppState::uploadRateText(int bytesPerSecond)
{
    return Preferences::uploadRateText(bytesPerSecond);
}

bool AppState::sendEmailReceipt() const
{
    return Preferences::sendEmailReceipt();
}

void AppState::setSendEmailReceipt(bool on)
{
    Preferences::setSendEmailReceipt(on);
    emit sendEmailReceiptChanged();
}

void AppState::normalizeRetentionForUser(const UserProfile& profile)
{
    // A stored choice that the plan does not allow is replaced for good: with 7 and 14 days
    // allowed and 30 stored, the profile's default is written to the preferences.
    if (!profile.allowedRetentionDays().contains(retentionDays()))
        setRetentionDays(profile.defaultRetentionDays);
}

QList<int> AppState::retentionChoices() const
{
    return m_currentUser ? m_currentUser->allowedRetentionDays() : UserProfile::freePlanRetentionDays();
}

QString AppState::appVersionString()
{
    const QString version = QCoreApplication::applicationVersion();
    return u'v' + (version.isEmpty() ? QStringLiteral("1.0.2") : version);
}

// ---- Start-up and the list ----

QCoro::Task<> AppState::bootstrap()
{
    const QPointer<AppState> self(this);
    // While this is set, uploadURLs() holds files back. Each path on which the state survives must
    // therefore end in finishStartUp(), or they would wait for ever.
    m_isRestoringSession = true;
    setIsBootstrapping(true);
    const std::optional<QString> token = KeychainService::loadSessionToken();
    if (!token || token->isEmpty()) {
        qCDebug(lcState) << "start-up: no stored session";
        setSessionToken(std::nullopt);
        setCurrentUser(std::nullopt);
        finishStartUp();
        co_return;
    }

    std::optional<UserProfile> profile;
    // A handler cannot contain co_await, so the failure is kept here and dealt with after the try
    // block. The other flows do the same.
    std::exception_ptr failure;
    try {
        profile = co_await m_apiClient.fetchProfile(*token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (profile) {
        qCDebug(lcState) << "start-up: session restored";
        setSessionToken(token);
        setCurrentUser(profile);
        normalizeRetentionForUser(*profile);
        // Token and user are set by now, as startUpload() needs them. The job does not wait for
        // the list.
        resumeRecordedJob();
        co_await loadTransfers(true, std::nullopt);
        if (!self)
            co_return;
    } else if (isUnauthorized(failure)) {
        qCDebug(lcState) << "start-up: the stored session was rejected";
        // The recorded job is left alone here, unlike in handleUnauthorized(): the same account
        // goes on with it after signing in again.
        KeychainService::clearSession();
        setSessionToken(std::nullopt);
        setCurrentUser(std::nullopt);
        setTransfers({});
    } else {
        // Kept, so that the next opening of the popover tries again.
        qCDebug(lcState) << "start-up: the profile could not be loaded; the session is kept";
        setSessionToken(token);
    }
    finishStartUp();
}

void AppState::finishStartUp()
{
    // Cleared before the waiting files are handed on, or uploadURLs() would put them back into the
    // queue. The queue itself is emptied before the call, so that the same files cannot start
    // twice.
    m_isRestoringSession = false;
    setIsBootstrapping(false);
    if (!m_urlsAwaitingStartUp.isEmpty())
        uploadHandedInURLs(std::exchange(m_urlsAwaitingStartUp, {}));
}

void AppState::onPopoverOpened()
{
    m_isPopoverOpen = true;
    if (!m_sessionToken)
        return;
    // A token without a user is what a start-up leaves behind when the profile could not be
    // loaded.
    if (!m_currentUser) {
        bootstrap();
        return;
    }
    if (!refreshedWithin(std::chrono::seconds(5)))
        loadTransfers(false, m_sessionToken);
}

void AppState::onPopoverClosed()
{
    m_isPopoverOpen = false;
}

void AppState::setPopoverActive(bool active)
{
    m_isPopoverActive = active;
    // The waiting transfer is taken out before the copy starts. The empty activation token keeps a
    // second refusal from asking for the popover again.
    if (active && m_copyWhenActive)
        copyLinkOf(*std::exchange(m_copyWhenActive, std::nullopt), {});
}

bool AppState::refreshedWithin(std::chrono::milliseconds interval) const
{
    // False as well when no list was loaded yet. A list exactly `interval` old counts as stale.
    return m_lastRefreshDate && m_clock() - *m_lastRefreshDate < interval;
}

QCoro::Task<> AppState::loadTransfers(bool force, std::optional<QString> explicitToken)
{
    const QPointer<AppState> self(this);
    const std::optional<QString> token = explicitToken ? explicitToken : m_sessionToken;
    if (!token)
        co_return;
    // Drops an unforced load soon after the last one. A failed load does not move
    // m_lastRefreshDate, so it never holds back the next attempt.
    if (!force && refreshedWithin(std::chrono::seconds(3)))
        co_return;

    setIsLoadingTransfers(true);
    std::optional<QList<Transfer>> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await m_apiClient.fetchTransfers(*token, TransferListModel::maximumCount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (loaded) {
        qCDebug(lcState) << "transfers loaded:" << loaded->size();
        setTransfers(*loaded);
        m_lastRefreshDate = m_clock();
    } else if (isUnauthorized(failure)) {
        handleUnauthorized();
    } else {
        setErrorMessage(describeFailure(failure));
    }
    setIsLoadingTransfers(false);
}

void AppState::handleUnauthorized()
{
    qCDebug(lcState) << "the service rejected the session";
    // The unfinished job goes with the session, including its archives and its record on disk, so
    // no later sign-in picks it up.
    discardUnfinishedJob();
    KeychainService::clearSession();
    setSessionToken(std::nullopt);
    setCurrentUser(std::nullopt);
    setTransfers({});
    setShowingSettings(false);
    setErrorMessage(APIError::unauthorized().errorDescription());
}

void AppState::openFilePicker()
{
    if (m_onOpenFilePicker)
        m_onOpenFilePicker();
}

// ---- Sign-in ----

QString AppState::normalizedEmail() const
{
    return m_authEmail.trimmed().toLower();
}

QString AppState::keptSignInCode(const QString& typed)
{
    // Normalized first and cut afterwards, so the limit applies to the characters that remain and
    // not to what was typed.
    return SignInCode::normalized(typed).left(SignInCode::length);
}

bool AppState::isCompleteSignInCode(const QString& code)
{
    // Looks at the uncut code: one that is too long is not complete, although keptSignInCode()
    // would shorten it to the right length.
    return SignInCode::normalized(code).size() == SignInCode::length;
}

QCoro::Task<> AppState::requestOTP()
{
    const QPointer<AppState> self(this);
    const QString email = normalizedEmail();
    // An empty address ends the request without a message.
    if (email.isEmpty())
        co_return;

    setIsAuthBusy(true);
    setAuthErrorMessage(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await m_apiClient.sendLoginOTP(email);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        setAuthErrorMessage(describeFailure(failure));
    } else {
        qCDebug(lcState) << "sign-in: code requested";
        // The normalized address replaces the typed one, so the code step shows the address that
        // the code was requested for.
        setAuthEmail(email);
        setAuthStep(AuthStep::OtpEntry);
    }
    setIsAuthBusy(false);
}

QCoro::Task<> AppState::verifyOTP(QString code)
{
    const QPointer<AppState> self(this);
    const QString email = normalizedEmail();
    // Ends before the busy state is set, so an incomplete code changes nothing on show.
    if (!isCompleteSignInCode(code))
        co_return;
    const QString normalized = keptSignInCode(code);

    setIsAuthBusy(true);
    setAuthErrorMessage(std::nullopt);
    std::optional<AuthVerifyResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await m_apiClient.verifyLoginOTP(email, normalized);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (!response) {
        setAuthErrorMessage(describeFailure(failure));
        setIsAuthBusy(false);
        co_return;
    }

    qCDebug(lcState) << "sign-in: signed in";
    // The address stored is the one the service knows, not the one typed.
    KeychainService::saveSessionToken(response->sessionToken, response->user.email);
    // Token and user are both set before the recorded job or the parked files go on, because
    // startUpload() reads both.
    setSessionToken(response->sessionToken);
    setCurrentUser(response->user);
    setAuthStep(AuthStep::EmailEntry);
    setErrorMessage(std::nullopt);
    normalizeRetentionForUser(response->user);
    resumeRecordedJob();
    co_await loadTransfers(true, std::nullopt);
    if (!self)
        co_return;
    if (!m_pendingUploadURLs.isEmpty()) {
        const QList<QUrl> parked = m_pendingUploadURLs;
        // Emptied before the upload starts: if the sign-in is lost meanwhile, startUpload() parks
        // the files here again, and clearing afterwards would lose them.
        setPendingUploadURLs({});
        uploadURLs(parked);
    }
    setIsAuthBusy(false);
}

void AppState::resetAuthToEmailStep()
{
    setAuthStep(AuthStep::EmailEntry);
    setAuthErrorMessage(std::nullopt);
}

QCoro::Task<> AppState::logout()
{
    const QPointer<AppState> self(this);
    // The service's answer may take a while; further clicks meanwhile would only sign out again.
    if (m_isSigningOut)
        co_return;
    setIsSigningOut(true);
    if (m_sessionToken) {
        co_await m_apiClient.logout(*m_sessionToken);
        if (!self)
            co_return;
    }
    // Also drops a paused or failed job with its archives and its record, so the next sign-in does
    // not find it.
    cancelUpload();
    KeychainService::clearSession();
    setSessionToken(std::nullopt);
    setCurrentUser(std::nullopt);
    setTransfers({});
    setShowingSettings(false);
    setAuthStep(AuthStep::EmailEntry);
    setAuthErrorMessage(std::nullopt);
    setErrorMessage(std::nullopt);
    setIsSigningOut(false);
    qCDebug(lcState) << "signed out";
}

// ---- Uploads ----

void AppState::uploadURLs(const QList<QUrl>& urls)
{
    // Until the stored session is restored, it is not known whether the files can go up or must be parked:
    // they wait, whichever way they came in.
    if (m_isRestoringSession && !urls.isEmpty()) {
        m_urlsAwaitingStartUp.append(urls);
        return;
    }
    startUpload(urls, std::nullopt);
}

void AppState::uploadHandedInURLs(const QList<QUrl>& urls)
{
    // A drop on the busy popover is ignored where the user sees the upload; files handed in from a file
    // manager or the command line would vanish unseen, so they are refused out loud.
    if (m_uploadSnapshot.phase.isActive() && !urls.isEmpty()) {
        setErrorMessage(L10n::tr("upload_busy_for_drop"));
        return;
    }
    uploadURLs(urls);
}

// The way into a job, new or unfinished. Files that arrive signed out are parked, those that
// arrive during an active upload are ignored, and nothing of the earlier job is touched before
// both checks have passed. The arguments are taken by value because callers pass m_lastUploadURLs
// and m_unfinishedJob, which are overwritten and reset below.
void AppState::startUpload(QList<QUrl> urls, std::optional<UploadJobRecord> unfinished)
{
    if (urls.isEmpty())
        return;
    if (!isAuthenticated()) {
        setPendingUploadURLs(urls);
        setErrorMessage(L10n::tr("auth_required_for_drop"));
        return;
    }
    if (m_uploadSnapshot.phase.isActive())
        return;

    // A new upload replaces an unfinished job and deletes its archives. A job that goes on must
    // not come through here, as it still needs them.
    if (!unfinished)
        discardUnfinishedJob();
    m_unfinishedJob.reset();
    m_lastUploadURLs = urls;
    setErrorMessage(std::nullopt);
    setShowingSettings(false);

    auto job = std::make_shared<UploadJob>();
    // A job that goes on keeps its session identifier, under which its confirmed files were
    // assembled, and the options recorded at its start, even if the preferences have changed
    // since.
    job->record = unfinished ? std::move(*unfinished)
                             : UploadJobRecord{
                                   .account = m_currentUser->email,
                                   .urls = urls,
                                   .sessionId = makeUploadSessionId(),
                                   .retentionDays = Preferences::retentionDaysFor(*m_currentUser),
                                   .sendEmailReceipt = sendEmailReceipt(),
                               };
    // Cleared before the record is written, so that after an abrupt end the next start goes on by
    // itself instead of showing a paused job.
    job->record.paused = false;
    // Relies on isAuthenticated() having vouched for both the token and the user above.
    job->token = *m_sessionToken;
    job->profile = *m_currentUser;

    setUploadSnapshot({.phase = UploadPhase::preparing(),
                       .currentFileName = lastPathComponent(urls.first()),
                       .totalFiles = urls.size()});
    setMenuBarTitle(QStringLiteral(" ..."));
    // Set before recordJob(), which writes the current job's record only, and before
    // runUploadJob(), which runs at once up to its first wait.
    m_uploadJob = job;
    recordJob(job);
    qCDebug(lcState) << "upload: started with" << urls.size() << "item(s)";
    runUploadJob(job);
}

void AppState::resumeRecordedJob()
{
    std::optional<UploadJobRecord> recorded = m_journal.load();
    // A job that is running or already on offer comes before the one on disk, which may be its own
    // record.
    if (!recorded || m_uploadJob || m_unfinishedJob)
        return;
    if (recorded->account != m_currentUser->email) {
        qCWarning(lcState) << "upload: the unfinished job belongs to another account; it is dropped";
        // Put into m_unfinishedJob because discardUnfinishedJob() looks there for the archives to
        // delete.
        m_unfinishedJob = std::move(recorded);
        discardUnfinishedJob();
        return;
    }
    m_lastUploadURLs = recorded->urls;
    if (!recorded->paused) {
        qCDebug(lcState) << "upload: the unfinished job goes on";
        // Copied beforehand: the record is moved in the same call, and the order in which
        // arguments are evaluated is not fixed.
        const QList<QUrl> urls = recorded->urls;
        startUpload(urls, std::move(recorded));
        return;
    }
    // The progress is rebuilt from whole confirmed files; chunks of an unassembled file are not
    // counted. With items of 30 and 70 bytes and only the first confirmed, it shows 30 of 100, a
    // fraction of 0.3. A job paused before its items were prepared has a total of 0 and shows 0.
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

void AppState::showPaused(const UploadProgressSnapshot& snapshot)
{
    // The last figures stay on show; the phase becomes paused and the speed drops to 0.
    UploadProgressSnapshot paused = snapshot;
    paused.phase = UploadPhase::paused();
    paused.speedBytesPerSecond = 0;
    setUploadSnapshot(paused);
    // The ring stays: the job is not over.
    setMenuBarTitle(u' ' + QString::number(paused.percentInt()) + u'%');
}

void AppState::discardUnfinishedJob()
{
    // The items name the archives to delete, so this comes before the reset. The record on disk is
    // removed even when no unfinished job is held, as after a running job was cancelled.
    if (m_unfinishedJob)
        FolderArchiver::cleanup(m_unfinishedJob->items);
    m_unfinishedJob.reset();
    m_journal.remove();
}

void AppState::recordJob(const std::shared_ptr<UploadJob>& job)
{
    // Only the current job may write: a late callback of a cancelled job would otherwise bring
    // back a record that was already removed.
    if (m_uploadJob == job)
        m_journal.save(job->record);
}

// Runs a job to its end and passes the outcome on, either to publishTransfer() or to
// finishUploadJob(). The pointer is taken by value, so the job outlives its waits even after
// cancelUpload() has dropped m_uploadJob.
QCoro::Task<> AppState::runUploadJob(std::shared_ptr<UploadJob> job)
{
    const QPointer<AppState> self(this);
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
    // Jobs are compared by session identifier, not by pointer: a resumed job is a new UploadJob
    // with the same session and the same archives. After a cancel or a success neither side
    // matches, and the archives are deleted here.
    const bool kept =
        (m_unfinishedJob && continues(*m_unfinishedJob)) || (m_uploadJob && continues(m_uploadJob->record));
    if (!kept)
        FolderArchiver::cleanup(job->items);
}

// Works in two stages: assembleUploadJob() gets the files assembled under the session, then one
// request makes the transfer from them. A pause can take effect in the first stage only.
QCoro::Task<Transfer> AppState::sendUploadJob(std::shared_ptr<UploadJob> job)
{
    const QPointer<AppState> self(this);
    co_await assembleUploadJob(job);
    if (!self || job->cancelled)
        throw Cancelled();

    const UploadJobRecord& record = job->record;
    const qint64 total = totalSize(job->items);
    // In this phase pauseUpload() does nothing. The fraction waits at 0.99 until publishTransfer()
    // clears the snapshot or a failure replaces it.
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
    // The aborter belongs to the job, so that stopUploadJob() can reach the call while this
    // coroutine waits.
    TransferCreator creator(m_apiClient, &job->creationAborter);
    // unansweredCreation is set when an earlier run was about to send the request and recorded no
    // outcome. The creator gets it next to the new order.
    Transfer transfer = co_await creator.create(order, record.unansweredCreation, onCreationStarting);
    // Cancelled as the answer arrived, too late to abort the call: the user asked for no link.
    if (!self || job->cancelled)
        throw Cancelled();
    co_return transfer;
}

// Gets the items ready, records them, checks the limit and uploads. It leaves the assembled files
// in job->files or throws, and writes the record after each step that a later run would need.
QCoro::Task<> AppState::assembleUploadJob(std::shared_ptr<UploadJob> job)
{
    const QPointer<AppState> self(this);
    UploadJobRecord& record = job->record;
    resumeditems::Restored restored;
    // Without recorded items the preparation never finished, so it starts from the URLs. Otherwise
    // the recorded items are restored, because the confirmed files are tied to them by index.
    if (record.items.isEmpty())
        restored.items = co_await FolderArchiver::prepareItemsInBackground(record.urls);
    else
        restored = co_await resumeditems::restoreInBackground(record.items, record.confirmed);
    if (!self || job->cancelled)
        throw Cancelled();
    // Thrown as a ChunkReadError, the type for which finishUploadJob() removes the record instead
    // of keeping it.
    if (!restored.changedItem.isEmpty())
        throw ChunkReadError::changed(restored.changedItem);
    job->items = std::move(restored.items);
    // Must stop here: sendUploadJob() takes the first item without asking whether there is one.
    if (job->items.isEmpty())
        throw FolderArchiverError::unreadableItem(L10n::tr("error_no_readable_files"));
    // Tested before the items are recorded below, so the title is made once and a job that goes on
    // keeps its own.
    if (record.items.isEmpty())
        record.title = transferTitle(job->items);
    record.items = job->items;
    // Recorded before anything is sent: at the next start the constructor holds the archives named
    // here, which keeps the sweep for leftovers away from them.
    recordJob(job);

    // The limit applies to the prepared items, whose sizes are known only now.
    checkSizeLimit(totalSize(job->items), job->profile.maxFileSizeBytes);
    // A pause during the preparation found no uploader to stop, so it takes effect here.
    if (job->pausing)
        throw Paused();

    job->uploader = std::make_unique<ChunkUploader>(m_apiClient);
    job->uploader->setSendRateCap(uploadRateCap());
    // Weak, because the job owns the uploader: a callback kept there with a strong pointer would
    // keep the job alive in a circle.
    const std::weak_ptr<UploadJob> weakJob = job;
    const ChunkUploader::ProgressCallback onProgress = [self,
                                                        weakJob](const UploadProgressSnapshot& snapshot) {
        if (const std::shared_ptr<UploadJob> progressJob = weakJob.lock(); progressJob && self)
            self->applyProgress(progressJob, snapshot);
    };
    const ChunkUploader::AssembledCallback onAssembled = [self, weakJob](qsizetype index,
                                                                         const UploadedFileResult& file) {
        if (const std::shared_ptr<UploadJob> assembledJob = weakJob.lock(); assembledJob && self) {
            // The file is added and its open request cleared before the one save, so the record on
            // disk does not show the same request as both answered and unanswered.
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

void AppState::publishTransfer(const Transfer& transfer)
{
    // Without an activation token, a copy that the display refuses is given up and not tried again
    // through the popover.
    if (autoCopyLink())
        copyLinkOf(transfer, {});
    // Taken off the state together with its record, so that runUploadJob() finds no job going on
    // with this session and deletes the archives.
    m_uploadJob.reset();
    m_journal.remove();
    setMenuBarTitle(std::nullopt);
    setUploadSnapshot(UploadProgressSnapshot::idle());
    QList<Transfer> listed = transfers();
    // A refresh during the upload may have listed the transfer already; it is replaced and not
    // shown twice.
    listed.removeIf([&](const Transfer& other) { return other.id == transfer.id; });
    listed.prepend(transfer);
    setTransfers(listed);
    // Counts as a refresh: a popover opened in the next 5 seconds shows this list without loading
    // it again.
    m_lastRefreshDate = m_clock();
    if (notifyOnComplete() && !isUserWatchingPopover())
        m_notifier->announceTransfer(transfer);
    qCDebug(lcState) << "upload: transfer created";
}

void AppState::applyProgress(const std::shared_ptr<UploadJob>& job, const UploadProgressSnapshot& snapshot)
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
        // A fixed text: the snapshot's own fraction may stand as low as 0.96 in this phase.
        setMenuBarTitle(QStringLiteral(" 99%"));
        break;
    default:
        break;
    }
}

void AppState::finishUploadJob(const std::shared_ptr<UploadJob>& job, std::exception_ptr failure)
{
    // A cancelled job was already taken off the state by cancelUpload(); what is shown now may belong to a
    // newer job.
    if (m_uploadJob != job)
        return;

    if (isFailureOf<Paused>(failure)) {
        job->record.paused = true;
        recordJob(job);
        // Cleared before resumeUpload() below, which only takes a note for later while a job is
        // set. m_unfinishedJob gets a copy, as runUploadJob() still reads the session identifier
        // from this record.
        m_uploadJob.reset();
        m_unfinishedJob = job->record;
        qCDebug(lcState) << "upload: paused";
        // The user resumed while the last chunks were finishing. The snapshot still says paused,
        // which resumeUpload() requires.
        if (job->resumeWhenStopped)
            resumeUpload();
        return;
    }
    m_uploadJob.reset();
    setMenuBarTitle(std::nullopt);

    if (isFailureOf<Cancelled>(failure)) {
        qCDebug(lcState) << "upload: cancelled";
        m_journal.remove();
        setUploadSnapshot(UploadProgressSnapshot::idle());
    } else if (isUnauthorized(failure)) {
        // Back to idle without a retry: handleUnauthorized() shows the message and drops the
        // record.
        setUploadSnapshot(UploadProgressSnapshot::idle());
        handleUnauthorized();
    } else {
        qCDebug(lcState) << "upload: failed";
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
        if (notifyOnComplete() && !isUserWatchingPopover())
            m_notifier->announceFailure(description);
    }
}

void AppState::stopUploadJob(std::shared_ptr<UploadJob> job)
{
    // Held here: a call that ends at once unwinds the job within cancel() or abort(), and the job may drop
    // its last other owner on the way.
    job->cancelled = true;
    // The flag is already set at this point, because a coroutine that the abort or the cancel
    // resumes reads it at once.
    job->creationAborter.abort();
    if (job->uploader)
        job->uploader->cancel();
}

void AppState::cancelUpload()
{
    if (m_uploadJob) {
        stopUploadJob(m_uploadJob);
        // If the job unwound within stopUploadJob(), finishUploadJob() has cleared this already.
        // If it unwinds later, it no longer finds itself here and leaves the state alone.
        m_uploadJob.reset();
    }
    // Also reached without a running job, to drop a paused or failed one.
    discardUnfinishedJob();
    setMenuBarTitle(std::nullopt);
    setUploadSnapshot(UploadProgressSnapshot::idle());
}

void AppState::pauseUpload()
{
    const UploadPhase::Kind phase = m_uploadSnapshot.phase.kind();
    // The transfer's creation is a single request: too late to pause.
    if (!m_uploadJob || m_uploadJob->pausing || phase == UploadPhase::Kind::Finalizing)
        return;
    // From now on applyProgress() ignores the job, so late chunks do not overwrite the paused
    // panel, and a job still preparing its items stops before it makes an uploader.
    m_uploadJob->pausing = true;
    m_uploadJob->record.paused = true;
    // Recorded at once and not when the last chunks are done: if the app ends in between, the next
    // start shows the job as paused.
    recordJob(m_uploadJob);
    if (m_uploadJob->uploader)
        m_uploadJob->uploader->pause();
    showPaused(m_uploadSnapshot);
}

void AppState::resumeUpload()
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
    // startUpload() returns while the phase is active, so the paused snapshot is cleared first.
    setUploadSnapshot(UploadProgressSnapshot::idle());
    startUpload(m_unfinishedJob->urls, m_unfinishedJob);
}

void AppState::holdUploadForSleep()
{
    // Without an uploader the job is still preparing its items, and there is no sending to hold.
    if (m_uploadJob && m_uploadJob->uploader)
        m_uploadJob->uploader->holdForSleep();
}

void AppState::continueUploadAfterSleep()
{
    if (m_uploadJob && m_uploadJob->uploader)
        m_uploadJob->uploader->continueAfterSleep();
}

void AppState::dismissFailedUpload()
{
    // Acts only on a failure on show, so a late click cannot discard a job that has started since.
    if (m_uploadSnapshot.phase.kind() != UploadPhase::Kind::Failed)
        return;
    discardUnfinishedJob();
    setUploadSnapshot(UploadProgressSnapshot::idle());
}

void AppState::retryLastUpload()
{
    if (m_lastUploadURLs.isEmpty())
        return;
    setUploadSnapshot(UploadProgressSnapshot::idle());
    // If the failure kept its record, the job goes on in its session. After a changed file
    // m_unfinishedJob is empty, and the same URLs start a new job with a new session.
    startUpload(m_lastUploadURLs, m_unfinishedJob);
}

void AppState::setMenuBarTitle(const std::optional<QString>& title)
{
    if (m_onMenuBarTitleChange)
        m_onMenuBarTitleChange(title);
}

// ---- Transfer actions ----

void AppState::flashCopiedBadge(qint64 transferId)
{
    // Starting a running timer restarts it: a second copy moves the mark to its own row and gives
    // it the full time there.
    setCopiedTransferId(transferId);
    m_copiedBadgeTimer.start();
}

// Tries the clipboard directly. If the display refuses and an activation token came with the
// request, the transfer is remembered and the popover asked for; setPopoverActive() then copies
// again. The arguments are values because they must outlast the caller during the wait.
QCoro::Task<> AppState::copyLinkOf(Transfer transfer, QString activationToken)
{
    const QPointer<AppState> self(this);
    const bool copied = co_await DesktopServices::copyToPasteboard(transfer.downloadUrl);
    if (!self)
        co_return;
    if (copied) {
        self->flashCopiedBadge(transfer.id);
        co_return;
    }
    qCDebug(lcState) << "copy: the display refused the clipboard";
    if (!activationToken.isEmpty()) {
        self->m_copyWhenActive = std::move(transfer);
        emit self->popoverRequested(activationToken);
    }
}

void AppState::openInBrowser(const Transfer& transfer)
{
    // StrictMode makes a malformed address invalid instead of repairing it, and openAddress() then
    // ignores it.
    openAddress(QUrl(transfer.downloadUrl, QUrl::StrictMode));
}

void AppState::openWebDashboard()
{
    // The conditional yields a temporary in both cases; binding it to a const reference keeps it
    // alive to the end of the function.
    const std::optional<BrandPortalSummary>& portal =
        m_currentUser ? m_currentUser->brandPortal : std::optional<BrandPortalSummary>();
    if (portal && !portal->slug.isEmpty())
        openAddress(webPage(u'/' + portal->slug));
    else
        openAddress(webPage(QStringLiteral("/account/")));
}

void AppState::openHomepage()
{
    openAddress(webPage(QStringLiteral("/")));
}

QUrl AppState::webPage(const QString& path) const
{
    QUrl address = m_apiClient.baseURL();
    QString basePath = address.path();
    // Avoids a double slash: a base path "/app/" with "/account/" gives "/app/account/".
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    // Set as a decoded path, a "?" or "#" in a slug stays part of the path.
    address.setPath(basePath + path);
    return address;
}

void AppState::openAddress(const QUrl& address)
{
    if (address.isValid())
        DesktopServices::openURL(address.toString(QUrl::FullyEncoded));
}

QCoro::Task<> AppState::revokeTransfer(Transfer transfer)
{
    const QPointer<AppState> self(this);
    if (!m_sessionToken)
        co_return;
    // Copied, so that the profile request after the revoke uses the same token even if the state's
    // token changes during the wait.
    const QString token = *m_sessionToken;
    setRevokingTransferId(transfer.id);

    std::exception_ptr failure;
    try {
        co_await m_apiClient.revokeTransfer(token, transfer.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (!failure) {
        // Read after the wait, so that a list loaded in the meantime is not overwritten with an
        // older one.
        QList<Transfer> remaining = transfers();
        remaining.removeIf([&](const Transfer& listed) { return listed.id == transfer.id; });
        setTransfers(remaining);
        // The balance and the limits may have changed; the revoke stands whatever this answers.
        std::optional<UserProfile> profile;
        try {
            profile = co_await m_apiClient.fetchProfile(token);
        } catch (...) {
        }
        if (!self)
            co_return;
        if (profile)
            setCurrentUser(profile);
    } else if (isUnauthorized(failure)) {
        handleUnauthorized();
    } else {
        setErrorMessage(describeFailure(failure));
    }
    // Reached after success and failure alike, so the row's mark does not stay behind after an
    // error.
    setRevokingTransferId(std::nullopt);
}

// ---- Entry points for QML ----

void AppState::startRequestOTP()
{
    // QML cannot use a QCoro::Task. These functions start the coroutine and drop the task; the
    // coroutine runs on without it and reports through the state's properties.
    requestOTP();
}

void AppState::startVerifyOTP(const QString& code)
{
    verifyOTP(code);
}

void AppState::startLogout()
{
    logout();
}

void AppState::startRevokeTransfer(const Transfer& transfer)
{
    revokeTransfer(transfer);
}

} // namespace corvex
