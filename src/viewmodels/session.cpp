/*
 * Takes the account through start-up, sign-in by an emailed code, and sign-out, and passes the
 * resulting token on to the transfer list. The user counts as authenticated while a token and a
 * profile are both held, so the setters of either one announce that property. Start-up and sign-in
 * set the token, then the profile, then emit signedIn(), and load the list last, since the load
 * uses the token handed over before. The ways a session ends meet in forgetSession(). After each
 * wait the coroutines check that the object still exists.
 */
#include "session.h"

#include "models/signincode.h"
#include "platform/keychainservice.h"
#include "services/apiclient.h"
#include "services/failuredescription.h"
#include "viewmodels/failurekind.h"
#include "viewmodels/recenttransfers.h"

#include <QLoggingCategory>
#include <QPointer>

namespace corvex {

Q_LOGGING_CATEGORY(lcSession, "corvex.state.session", QtWarningMsg)

Session::Session(APIClient& apiClient, RecentTransfers& transfers, QObject* parent)
    : QObject(parent), m_apiClient(apiClient), m_transfers(transfers),
      m_authEmail(KeychainService::loadUserEmail().value_or(QString()))
{}

void Session::setCurrentUser(const std::optional<UserProfile>& user)
{
    m_currentUser = user;
    emit currentUserChanged();
    // isAuthenticated() is computed from the profile and the token, so a change of either has to
    // announce it.
    emit isAuthenticatedChanged();
}

void Session::setIsBootstrapping(bool bootstrapping)
{
    m_isBootstrapping = bootstrapping;
    emit isBootstrappingChanged();
}

void Session::setAuthEmail(const QString& email)
{
    m_authEmail = email;
    emit authEmailChanged();
}

void Session::setAuthStep(AuthStep step)
{
    m_authStep = step;
    emit authStepChanged();
}

void Session::setIsAuthBusy(bool busy)
{
    m_isAuthBusy = busy;
    emit isAuthBusyChanged();
}

void Session::setAuthErrorMessage(const std::optional<QString>& message)
{
    m_authErrorMessage = message;
    emit authErrorMessageChanged();
}

void Session::setIsSigningOut(bool signingOut)
{
    m_isSigningOut = signingOut;
    emit isSigningOutChanged();
}

void Session::setSessionToken(const std::optional<QString>& token)
{
    m_sessionToken = token;
    // The list gets the token before the signal goes out, so a listener can start a load with it.
    m_transfers.setSessionToken(token);
    emit isAuthenticatedChanged();
}

QVariant Session::currentUserValue() const
{
    // A null pointer in the variant reaches QML as null; an empty variant would arrive as
    // undefined.
    return m_currentUser ? QVariant::fromValue(*m_currentUser) : QVariant::fromValue(nullptr);
}

// ---- Start-up ----

QCoro::Task<> Session::bootstrap()
{
    const QPointer<Session> self(this);
    // This flag has no signal of its own. It is set before isBootstrappingChanged() so that a
    // handler of that signal sees it.
    m_isRestoringSession = true;
    setIsBootstrapping(true);
    const std::optional<QString> token = KeychainService::loadSessionToken();
    // An empty stored token is treated like a missing one, and no request is made with it.
    if (!token || token->isEmpty()) {
        qCDebug(lcSession) << "start-up: no stored session";
        setSessionToken(std::nullopt);
        setCurrentUser(std::nullopt);
        finishStartUp();
        co_return;
    }

    std::optional<UserProfile> profile;
    std::exception_ptr failure;
    try {
        profile = co_await m_apiClient.fetchProfile(*token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (profile) {
        qCDebug(lcSession) << "start-up: session restored";
        // After this line isAuthenticated() is still false at start-up; it turns true when the
        // profile is set on the next one.
        setSessionToken(token);
        setCurrentUser(profile);
        emit signedIn(*profile);
        // Forced, so the 3 s limit does not apply. With no explicit token the load uses the one
        // just handed over. It reports its own failures by signal, so start-up finishes even when
        // the list could not be loaded.
        co_await m_transfers.loadTransfers(true, std::nullopt);
        if (!self)
            co_return;
    } else if (isUnauthorizedFailure(failure)) {
        qCDebug(lcSession) << "start-up: the stored session was rejected";
        forgetSession(End::rejectedAtStart);
    } else {
        // Kept, so that the next opening of the popover tries again.
        qCDebug(lcSession) << "start-up: the profile could not be loaded; the session is kept";
        // Without a profile isAuthenticated() stays false, though sessionToken() has a value.
        setSessionToken(token);
    }
    finishStartUp();
}

void Session::finishStartUp()
{
    // Cleared before both signals, so that a listener of startUpFinished() no longer sees a
    // restore under way.
    m_isRestoringSession = false;
    setIsBootstrapping(false);
    emit startUpFinished();
}

void Session::forgetSession(End why)
{
    // What goes on under the session (an upload) stops before the session goes.
    emit sessionEnding(why);
    // The keyring is cleared first, so the handlers of the signals below run when the stored
    // session has already been removed.
    KeychainService::clearSession();
    setSessionToken(std::nullopt);
    setCurrentUser(std::nullopt);
    m_transfers.setTransfers({});
}

void Session::handleUnauthorized()
{
    qCDebug(lcSession) << "the service rejected the session";
    forgetSession(End::rejected);
}

// ---- Sign-in ----

QString Session::normalizedEmail() const
{
    // Surrounding blanks and capitals do not matter: " AB " becomes "ab". The same form is used to
    // request a code and to verify it.
    return m_authEmail.trimmed().toLower();
}

QString Session::keptSignInCode(const QString& typed)
{
    // Normalizing comes before the cut, so characters it removes do not use up places of the code.
    return SignInCode::normalized(typed).left(SignInCode::length);
}

bool Session::isCompleteSignInCode(const QString& code)
{
    // The size must match exactly: a code that is too long is as incomplete as one too short.
    return SignInCode::normalized(code).size() == SignInCode::length;
}

QCoro::Task<> Session::requestOTP()
{
    const QPointer<Session> self(this);
    const QString email = normalizedEmail();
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
        qCDebug(lcSession) << "sign-in: code requested";
        // The field gets the address the code was sent to, even if it was edited during the wait,
        // because verifyOTP() reads the address from it again.
        setAuthEmail(email);
        setAuthStep(AuthStep::OtpEntry);
    }
    setIsAuthBusy(false);
}

QCoro::Task<> Session::verifyOTP(QString code)
{
    const QPointer<Session> self(this);
    const QString email = normalizedEmail();
    // An incomplete code returns before the busy flag or an earlier error message is touched.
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

    // There is no response exactly when the request threw, so `failure` is set here.
    if (!response) {
        setAuthErrorMessage(describeFailure(failure));
        setIsAuthBusy(false);
        co_return;
    }

    qCDebug(lcSession) << "sign-in: signed in";
    // The address stored is the one the service knows, not the one typed.
    KeychainService::saveSessionToken(response->sessionToken, response->user.email);
    setSessionToken(response->sessionToken);
    setCurrentUser(response->user);
    // The sign-in screen is put back to its first step now, ready for the next time it is needed.
    setAuthStep(AuthStep::EmailEntry);
    emit codeAccepted();
    emit signedIn(response->user);
    co_await m_transfers.loadTransfers(true, std::nullopt);
    if (!self)
        co_return;
    emit signInCompleted();
    // The busy flag covers the loading of the list as well as the check of the code.
    setIsAuthBusy(false);
}

void Session::resetAuthToEmailStep()
{
    setAuthStep(AuthStep::EmailEntry);
    setAuthErrorMessage(std::nullopt);
}

QCoro::Task<> Session::logout()
{
    const QPointer<Session> self(this);
    // The service's answer may take a while; further clicks meanwhile would only sign out again.
    if (m_isSigningOut)
        co_return;
    // Set before the first wait; the test above relies on it to turn away a second call.
    setIsSigningOut(true);
    // With no token there is nothing to tell the service, but the local state is still cleared
    // below.
    if (m_sessionToken) {
        co_await m_apiClient.logout(*m_sessionToken);
        if (!self)
            co_return;
    }
    // The session is forgotten after the request, which needs its token.
    forgetSession(End::signedOut);
    setAuthStep(AuthStep::EmailEntry);
    setAuthErrorMessage(std::nullopt);
    setIsSigningOut(false);
    qCDebug(lcSession) << "signed out";
}

} // namespace corvex
