#pragma once

#include "models/userprofile.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace corvex {

class APIClient;
class RecentTransfers;

// The account: the stored session restored at start-up, the sign-in steps, the sign-out, the profile and
// the session token, which is read from and written to the keyring only. Start-up and sign-in end once the
// transfer list is loaded, so the screen after them shows the list at once.
class Session : public QObject
{
    Q_OBJECT
    // The profile (a UserProfile), or null while signed out.
    Q_PROPERTY(QVariant currentUser READ currentUserValue NOTIFY currentUserChanged)
    Q_PROPERTY(bool isBootstrapping READ isBootstrapping NOTIFY isBootstrappingChanged)
    Q_PROPERTY(QString authEmail READ authEmail WRITE setAuthEmail NOTIFY authEmailChanged)
    Q_PROPERTY(AuthStep authStep READ authStep NOTIFY authStepChanged)
    Q_PROPERTY(bool isAuthBusy READ isAuthBusy NOTIFY isAuthBusyChanged)
    // A sign-out waits for the service's answer; the settings screen shows it as busy.
    Q_PROPERTY(bool isSigningOut READ isSigningOut NOTIFY isSigningOutChanged)
    // The sign-in screen's error; empty when there is none.
    Q_PROPERTY(QString authErrorMessage READ authErrorMessageText NOTIFY authErrorMessageChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)

public:
    enum class AuthStep
    {
        EmailEntry,
        OtpEntry
    };
    Q_ENUM(AuthStep)

    // Why a session ended.
    enum class End
    {
        // The stored session was refused at start-up.
        rejectedAtStart,
        // The service refused the session later on.
        rejected,
        // The user signed out.
        signedOut
    };

    // `transfers` is loaded when a session begins and emptied when it ends.
    Session(APIClient& apiClient, RecentTransfers& transfers, QObject* parent = nullptr);

    const std::optional<UserProfile>& currentUser() const { return m_currentUser; }
    // Also from a later fetch of the profile (its balance and limits may change).
    void setCurrentUser(const std::optional<UserProfile>& user);
    const std::optional<QString>& sessionToken() const { return m_sessionToken; }
    bool isBootstrapping() const { return m_isBootstrapping; }
    // bootstrap() runs and has not yet decided whether a session is restored.
    bool isRestoringSession() const { return m_isRestoringSession; }
    const QString& authEmail() const { return m_authEmail; }
    void setAuthEmail(const QString& email);
    AuthStep authStep() const { return m_authStep; }
    bool isAuthBusy() const { return m_isAuthBusy; }
    bool isSigningOut() const { return m_isSigningOut; }
    const std::optional<QString>& authErrorMessage() const { return m_authErrorMessage; }
    // A session token and a profile are both present.
    bool isAuthenticated() const { return m_sessionToken.has_value() && m_currentUser.has_value(); }

    QCoro::Task<> bootstrap();

    // What the code field keeps of what was typed or pasted, and whether it holds a whole code: by the
    // rule the request sends the code by. Here because QML's JavaScript knows neither Unicode character
    // properties nor characters beyond 16 bits.
    Q_INVOKABLE static QString keptSignInCode(const QString& typed);
    Q_INVOKABLE static bool isCompleteSignInCode(const QString& code);
    QCoro::Task<> requestOTP();
    QCoro::Task<> verifyOTP(QString code);
    Q_INVOKABLE void resetAuthToEmailStep();
    QCoro::Task<> logout();
    // The service refused the session: it is forgotten, here and in the keyring.
    void handleUnauthorized();

    // QML cannot wait for a coroutine: these start one, which then runs to its end by itself.
    Q_INVOKABLE void startRequestOTP() { requestOTP(); }
    Q_INVOKABLE void startVerifyOTP(const QString& code) { verifyOTP(code); }
    Q_INVOKABLE void startLogout() { logout(); }

signals:
    void currentUserChanged();
    void isBootstrappingChanged();
    void authEmailChanged();
    void authStepChanged();
    void isAuthBusyChanged();
    void isSigningOutChanged();
    void authErrorMessageChanged();
    void isAuthenticatedChanged();
    // The service accepted the code typed; signedIn() follows.
    void codeAccepted();
    // A session began (restored or signed in), before its list loads.
    void signedIn(const corvex::UserProfile& profile);
    // A sign-in through the screen's steps is done and the list is loaded.
    void signInCompleted();
    // bootstrap() has decided; files handed in meanwhile may go up now.
    void startUpFinished();
    // The session is about to be forgotten; it is still there while this is delivered.
    void sessionEnding(corvex::Session::End why);

private:
    void setIsBootstrapping(bool bootstrapping);
    void setAuthStep(AuthStep step);
    void setIsAuthBusy(bool busy);
    void setIsSigningOut(bool signingOut);
    void setAuthErrorMessage(const std::optional<QString>& message);
    void setSessionToken(const std::optional<QString>& token);
    void forgetSession(End why);
    void finishStartUp();
    QString normalizedEmail() const;

    QVariant currentUserValue() const;
    QString authErrorMessageText() const { return m_authErrorMessage.value_or(QString()); }

    APIClient& m_apiClient;
    RecentTransfers& m_transfers;
    std::optional<UserProfile> m_currentUser;
    std::optional<QString> m_sessionToken;
    bool m_isBootstrapping = true;
    bool m_isRestoringSession = false;
    QString m_authEmail;
    AuthStep m_authStep = AuthStep::EmailEntry;
    bool m_isAuthBusy = false;
    bool m_isSigningOut = false;
    std::optional<QString> m_authErrorMessage;
};

} // namespace corvex
