#pragma once

#include "models/transfer.h"
#include "models/uploadstate.h"
#include "models/userprofile.h"
#include "services/uploadjournal.h"
#include "viewmodels/transferlistmodel.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvex {

class APIClient;
class UploadNotifier;

// The one state object of the application: everything the popover shows, the session, the uploads, the
// transfer actions and the preferences. It lives on the main thread; its asynchronous operations are
// coroutines that resume there after each service call. Nothing is thrown out of it: every failure becomes
// one of its messages.
//
// Each observed field has a property whose notify signal is emitted on every assignment, also when the
// value does not change.
class AppState : public QObject
{
    Q_OBJECT
    // The profile (a UserProfile), or null while signed out.
    Q_PROPERTY(QVariant currentUser READ currentUserValue NOTIFY currentUserChanged)
    // The rows follow every assignment of the list; the model itself never changes.
    Q_PROPERTY(corvex::TransferListModel* transfers READ transferModel CONSTANT)
    Q_PROPERTY(bool isBootstrapping READ isBootstrapping NOTIFY isBootstrappingChanged)
    Q_PROPERTY(bool isLoadingTransfers READ isLoadingTransfers NOTIFY isLoadingTransfersChanged)
    Q_PROPERTY(corvex::UploadProgressSnapshot uploadSnapshot READ uploadSnapshot NOTIFY uploadSnapshotChanged)
    // An upload is under way: preparing, uploading, assembling or finalizing.
    Q_PROPERTY(bool isUploadActive READ isUploadActive NOTIFY uploadSnapshotChanged)
    Q_PROPERTY(
        bool showingSettings READ showingSettings WRITE setShowingSettings NOTIFY showingSettingsChanged)
    // The banner's text; empty when there is none.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    // Transfer ids, or undefined when none.
    Q_PROPERTY(QVariant copiedTransferId READ copiedTransferIdValue NOTIFY copiedTransferIdChanged)
    Q_PROPERTY(QVariant revokingTransferId READ revokingTransferIdValue NOTIFY revokingTransferIdChanged)
    Q_PROPERTY(QList<QUrl> pendingUploadURLs READ pendingUploadURLs NOTIFY pendingUploadURLsChanged)
    Q_PROPERTY(QString authEmail READ authEmail WRITE setAuthEmail NOTIFY authEmailChanged)
    Q_PROPERTY(AuthStep authStep READ authStep NOTIFY authStepChanged)
    Q_PROPERTY(bool isAuthBusy READ isAuthBusy NOTIFY isAuthBusyChanged)
    // A sign-out waits for the service's answer; the settings screen shows it as busy.
    Q_PROPERTY(bool isSigningOut READ isSigningOut NOTIFY isSigningOutChanged)
    // The sign-in screen's error; empty when there is none.
    Q_PROPERTY(QString authErrorMessage READ authErrorMessageText NOTIFY authErrorMessageChanged)
    // An int for QML's tools, which know no qint64; a retention is a few days.
    Q_PROPERTY(int retentionDays READ retentionDays WRITE setRetentionDays NOTIFY retentionDaysChanged)
    // The retention periods offered, in days: those of the user's plan, or of the free plan while signed out.
    Q_PROPERTY(QList<int> retentionChoices READ retentionChoices NOTIFY currentUserChanged)
    Q_PROPERTY(bool autoCopyLink READ autoCopyLink WRITE setAutoCopyLink NOTIFY autoCopyLinkChanged)
    Q_PROPERTY(
        bool notifyOnComplete READ notifyOnComplete WRITE setNotifyOnComplete NOTIFY notifyOnCompleteChanged)
    Q_PROPERTY(
        bool sendEmailReceipt READ sendEmailReceipt WRITE setSendEmailReceipt NOTIFY sendEmailReceiptChanged)
    Q_PROPERTY(bool keepAwakeWhileUploading READ keepAwakeWhileUploading WRITE setKeepAwakeWhileUploading
                   NOTIFY keepAwakeWhileUploadingChanged)
    // Bytes per second, 0 for none; a change applies to the upload under way.
    Q_PROPERTY(int uploadRateCap READ uploadRateCap WRITE setUploadRateCap NOTIFY uploadRateCapChanged)
    Q_PROPERTY(QList<int> uploadRateCapChoices READ uploadRateCapChoices CONSTANT)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(QString appVersionString READ appVersionString CONSTANT)

public:
    enum class AuthStep
    {
        EmailEntry,
        OtpEntry
    };
    Q_ENUM(AuthStep)

    using MenuBarTitleCallback = std::function<void(const std::optional<QString>&)>;
    using OpenFilePickerCallback = std::function<void()>;
    // What the 3 s and 5 s refresh rules measure elapsed time with; tests replace it.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds copiedBadgeDuration{2200};

    // Uses `apiClient` for every call; the application passes APIClient::shared().
    explicit AppState(APIClient& apiClient, QObject* parent = nullptr);
    ~AppState() override;

    // Observed fields.
    const std::optional<UserProfile>& currentUser() const { return m_currentUser; }
    const QList<Transfer>& transfers() const { return m_transfers->transfers(); }
    TransferListModel* transferModel() const { return m_transfers; }
    bool isBootstrapping() const { return m_isBootstrapping; }
    bool isLoadingTransfers() const { return m_isLoadingTransfers; }
    const UploadProgressSnapshot& uploadSnapshot() const { return m_uploadSnapshot; }
    bool isUploadActive() const { return m_uploadSnapshot.phase.isActive(); }
    bool showingSettings() const { return m_showingSettings; }
    void setShowingSettings(bool showing);
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // The banner's close button.
    Q_INVOKABLE void clearErrorMessage();
    std::optional<qint64> copiedTransferId() const { return m_copiedTransferId; }
    std::optional<qint64> revokingTransferId() const { return m_revokingTransferId; }
    const QList<QUrl>& pendingUploadURLs() const { return m_pendingUploadURLs; }
    const QString& authEmail() const { return m_authEmail; }
    void setAuthEmail(const QString& email);
    AuthStep authStep() const { return m_authStep; }
    bool isAuthBusy() const { return m_isAuthBusy; }
    bool isSigningOut() const { return m_isSigningOut; }
    const std::optional<QString>& authErrorMessage() const { return m_authErrorMessage; }

    // Preferences, read from and written to the settings store at once.
    qint64 retentionDays() const;
    QList<int> retentionChoices() const;
    void setRetentionDays(qint64 days);
    bool autoCopyLink() const;
    void setAutoCopyLink(bool on);
    bool notifyOnComplete() const;
    void setNotifyOnComplete(bool on);
    bool sendEmailReceipt() const;
    void setSendEmailReceipt(bool on);
    bool keepAwakeWhileUploading() const;
    void setKeepAwakeWhileUploading(bool on);
    int uploadRateCap() const;
    void setUploadRateCap(int bytesPerSecond);
    static QList<int> uploadRateCapChoices();
    Q_INVOKABLE static QString uploadRateText(int bytesPerSecond);

    // A session token and a profile are both present.
    bool isAuthenticated() const { return m_sessionToken.has_value() && m_currentUser.has_value(); }
    // "v" and the application's version ("v1.0.2" when the application has none).
    static QString appVersionString();

    // Installed by the shell.
    void setOnMenuBarTitleChange(MenuBarTitleCallback callback)
    {
        m_onMenuBarTitleChange = std::move(callback);
    }
    void setOnOpenFilePicker(OpenFilePickerCallback callback) { m_onOpenFilePicker = std::move(callback); }
    bool isPopoverOpen() const { return m_isPopoverOpen; }
    // Whether the popover is the active window, as the shell sees it; an open popover that is not is no sign
    // that the user is looking at it.
    void setPopoverActive(bool active);
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Start-up and the list.
    QCoro::Task<> bootstrap();
    void onPopoverOpened();
    void onPopoverClosed();
    QCoro::Task<> loadTransfers(bool force, std::optional<QString> explicitToken);
    Q_INVOKABLE void openFilePicker();

    // Sign-in.
    // What the code field keeps of what was typed or pasted, and whether it holds a whole code: by the
    // rule the request sends the code by. Here because QML's JavaScript knows neither Unicode character
    // properties nor characters beyond 16 bits.
    Q_INVOKABLE static QString keptSignInCode(const QString& typed);
    Q_INVOKABLE static bool isCompleteSignInCode(const QString& code);
    QCoro::Task<> requestOTP();
    QCoro::Task<> verifyOTP(QString code);
    Q_INVOKABLE void resetAuthToEmailStep();
    QCoro::Task<> logout();

    // Uploads.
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

    // Transfer actions.
    Q_INVOKABLE void copyLink(const corvex::Transfer& transfer) { copyLinkOf(transfer, {}); }
    Q_INVOKABLE void openInBrowser(const corvex::Transfer& transfer);
    Q_INVOKABLE void openWebDashboard();
    Q_INVOKABLE void openHomepage();
    QCoro::Task<> revokeTransfer(Transfer transfer);

    // QML cannot wait for a coroutine: these start one, which then runs to its end by itself.
    Q_INVOKABLE void startRequestOTP();
    Q_INVOKABLE void startVerifyOTP(const QString& code);
    Q_INVOKABLE void startLogout();
    Q_INVOKABLE void startRevokeTransfer(const corvex::Transfer& transfer);

signals:
    void currentUserChanged();
    // Every assignment of the list (the model's own signals say what changed).
    void transfersChanged();
    void isBootstrappingChanged();
    void isLoadingTransfersChanged();
    void uploadSnapshotChanged();
    void showingSettingsChanged();
    void errorMessageChanged();
    void copiedTransferIdChanged();
    void revokingTransferIdChanged();
    void pendingUploadURLsChanged();
    void authEmailChanged();
    void authStepChanged();
    void isAuthBusyChanged();
    void isSigningOutChanged();
    void authErrorMessageChanged();
    void retentionDaysChanged();
    void autoCopyLinkChanged();
    void notifyOnCompleteChanged();
    void sendEmailReceiptChanged();
    void keepAwakeWhileUploadingChanged();
    void uploadRateCapChanged();
    void isAuthenticatedChanged();
    // A click on one of our notifications asks for the popover; `activationToken` lets it take the focus on
    // Wayland (empty when the notification server sent none).
    void popoverRequested(const QString& activationToken);

private:
    struct UploadJob;

    // Assignments of the observed fields; each notifies.
    void setCurrentUser(const std::optional<UserProfile>& user);
    void setTransfers(const QList<Transfer>& transfers);
    void setIsBootstrapping(bool bootstrapping);
    void setIsLoadingTransfers(bool loading);
    void setUploadSnapshot(const UploadProgressSnapshot& snapshot);
    void setErrorMessage(const std::optional<QString>& message);
    void setCopiedTransferId(std::optional<qint64> id);
    void setRevokingTransferId(std::optional<qint64> id);
    void setPendingUploadURLs(const QList<QUrl>& urls);
    void setAuthStep(AuthStep step);
    void setIsAuthBusy(bool busy);
    void setIsSigningOut(bool signingOut);
    void setAuthErrorMessage(const std::optional<QString>& message);
    void setSessionToken(const std::optional<QString>& token);

    QVariant currentUserValue() const;
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QString authErrorMessageText() const { return m_authErrorMessage.value_or(QString()); }
    QVariant copiedTransferIdValue() const;
    QVariant revokingTransferIdValue() const;

    void handleUnauthorized();
    // The end of bootstrap(): the flag goes down and the files that came in meanwhile go up (or are parked).
    void finishStartUp();
    void normalizeRetentionForUser(const UserProfile& profile);
    bool refreshedWithin(std::chrono::milliseconds interval) const;
    QString normalizedEmail() const;

    // A new job from `urls`, or the continuation of `unfinished`.
    void startUpload(QList<QUrl> urls, std::optional<UploadJobRecord> unfinished);
    // At start or sign-in: the unfinished job of the account signed in goes on (or shows as paused); one of
    // another account is dropped.
    void resumeRecordedJob();
    // The unfinished job ends for good: its archives and its record go.
    void discardUnfinishedJob();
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
    // The popover stays open while the user works in other windows, so only one that is open and active is
    // one the user is looking at; an upload's end is announced otherwise.
    bool isUserWatchingPopover() const { return m_isPopoverOpen && m_isPopoverActive; }

    // Copies the link and marks it copied once the clipboard holds it. Where the compositor refuses the
    // clipboard to a window without the focus, `activationToken` (from a click in a notification) lets the
    // popover take the focus, and the copy is tried again when it has it.
    QCoro::Task<> copyLinkOf(Transfer transfer, QString activationToken);
    void flashCopiedBadge(qint64 transferId);
    // A page of the service's web site: the base URL followed by `path`.
    QUrl webPage(const QString& path) const;
    void openAddress(const QUrl& address);

    APIClient& m_apiClient;
    UploadNotifier* m_notifier;

    std::optional<UserProfile> m_currentUser;
    TransferListModel* m_transfers;
    bool m_isBootstrapping = true;
    bool m_isLoadingTransfers = false;
    UploadProgressSnapshot m_uploadSnapshot = UploadProgressSnapshot::idle();
    bool m_showingSettings = false;
    std::optional<QString> m_errorMessage;
    std::optional<qint64> m_copiedTransferId;
    std::optional<qint64> m_revokingTransferId;
    QList<QUrl> m_pendingUploadURLs;
    QString m_authEmail;
    AuthStep m_authStep = AuthStep::EmailEntry;
    bool m_isAuthBusy = false;
    bool m_isSigningOut = false;
    std::optional<QString> m_authErrorMessage;

    MenuBarTitleCallback m_onMenuBarTitleChange;
    OpenFilePickerCallback m_onOpenFilePicker;
    bool m_isPopoverOpen = false;
    bool m_isPopoverActive = false;
    // A copy that waits for the popover to take the focus.
    std::optional<Transfer> m_copyWhenActive;
    // bootstrap() runs: files handed in meanwhile wait in m_urlsAwaitingStartUp.
    bool m_isRestoringSession = false;
    QList<QUrl> m_urlsAwaitingStartUp;
    std::optional<QString> m_sessionToken;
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
    // None stands for the distant past.
    std::optional<std::chrono::steady_clock::time_point> m_lastRefreshDate;
    // Clears the copied mark; every flash restarts it, so an earlier flash never clears a later mark.
    QTimer m_copiedBadgeTimer;
    Clock m_clock;
};

} // namespace corvex
