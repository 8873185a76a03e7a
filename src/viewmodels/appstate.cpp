#include "appstate.h"

#include "platform/notificationservice.h"
#include "services/apiclient.h"
#include "services/apierror.h"
#include "viewmodels/browser.h"
#include "viewmodels/uploadnotifier.h"

namespace corvex {

AppState::AppState(APIClient& apiClient, QObject* parent)
    : QObject(parent), m_apiClient(apiClient), m_notifier(new UploadNotifier(this)),
      m_recentTransfers(new RecentTransfers(apiClient, this)),
      m_session(new Session(apiClient, *m_recentTransfers, this)), m_settings(new Settings(this)),
      m_uploads(new Uploads(apiClient, *m_session, *m_notifier, this))
{
    connectFeatures();
    NotificationService::requestPermissionIfNeeded();
}

AppState::~AppState()
{
    // The upload goes first: its job unwinds while the features it reads are still there, and its record
    // and archives stay for the next start.
    delete m_uploads;
}

void AppState::connectFeatures()
{
    Session* session = m_session;
    RecentTransfers* transfers = m_recentTransfers;
    Uploads* uploads = m_uploads;
    Settings* settings = m_settings;

    connect(session, &Session::currentUserChanged, settings,
            [session, settings] { settings->followUser(session->currentUser()); });
    connect(session, &Session::codeAccepted, this, &AppState::clearErrorMessage);
    connect(session, &Session::signedIn, settings, &Settings::normalizeRetentionForUser);
    connect(session, &Session::signedIn, uploads, &Uploads::resumeRecordedJob);
    connect(session, &Session::sessionEnding, this, [this, uploads](Session::End why) {
        switch (why) {
        case Session::End::rejectedAtStart:
            return;
        case Session::End::rejected:
            uploads->discardUnfinishedJob();
            setShowingSettings(false);
            setErrorMessage(APIError::unauthorized().errorDescription());
            return;
        case Session::End::signedOut:
            uploads->cancelUpload();
            setShowingSettings(false);
            setErrorMessage(std::nullopt);
            return;
        }
    });

    connect(transfers, &RecentTransfers::failed, this, &AppState::setErrorMessage);
    connect(transfers, &RecentTransfers::sessionRejected, session, &Session::handleUnauthorized);
    connect(transfers, &RecentTransfers::profileFetched, session, &Session::setCurrentUser);
    connect(transfers, &RecentTransfers::popoverRequested, this, &AppState::popoverRequested);

    connect(uploads, &Uploads::started, this, [this] {
        setErrorMessage(std::nullopt);
        setShowingSettings(false);
    });
    connect(uploads, &Uploads::failed, this, &AppState::setErrorMessage);
    connect(uploads, &Uploads::sessionRejected, session, &Session::handleUnauthorized);
    connect(uploads, &Uploads::transferCreated, transfers, &RecentTransfers::addCreatedTransfer);
    connect(settings, &Settings::uploadRateCapChanged, uploads, &Uploads::applyRateCap);

    // A notification's buttons do what the row's buttons and the failure's retry button do.
    connect(m_notifier, &UploadNotifier::copyLinkRequested, transfers, &RecentTransfers::copyLinkOf);
    connect(m_notifier, &UploadNotifier::openRequested, transfers, &RecentTransfers::openInBrowser);
    connect(m_notifier, &UploadNotifier::popoverRequested, this, &AppState::popoverRequested);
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

QCoro::Task<> AppState::bootstrap()
{
    return m_session->bootstrap();
}

void AppState::onPopoverOpened()
{
    m_isPopoverOpen = true;
    updateUserWatching();
    const std::optional<QString>& token = m_session->sessionToken();
    if (!token)
        return;
    if (!m_session->currentUser()) {
        m_session->bootstrap();
        return;
    }
    if (!m_recentTransfers->refreshedWithin(std::chrono::seconds(5)))
        m_recentTransfers->loadTransfers(false, token);
}

void AppState::onPopoverClosed()
{
    m_isPopoverOpen = false;
    updateUserWatching();
}

void AppState::setPopoverActive(bool active)
{
    m_isPopoverActive = active;
    updateUserWatching();
    m_recentTransfers->setPopoverActive(active);
}

void AppState::updateUserWatching()
{
    m_uploads->setUserWatching(m_isPopoverOpen && m_isPopoverActive);
}

void AppState::openWebDashboard()
{
    const std::optional<UserProfile>& user = m_session->currentUser();
    const std::optional<BrandPortalSummary>& portal = user ? user->brandPortal : std::nullopt;
    if (portal && !portal->slug.isEmpty())
        browser::open(webPage(u'/' + portal->slug));
    else
        browser::open(webPage(QStringLiteral("/account/")));
}

void AppState::openHomepage()
{
    browser::open(webPage(QStringLiteral("/")));
}

QUrl AppState::webPage(const QString& path) const
{
    QUrl address = m_apiClient.baseURL();
    QString basePath = address.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    // Set as a decoded path, a "?" or "#" in a slug stays part of the path.
    address.setPath(basePath + path);
    return address;
}

} // namespace corvex
