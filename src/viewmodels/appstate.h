#pragma once

#include "viewmodels/recenttransfers.h"
#include "viewmodels/session.h"
#include "viewmodels/settings.h"
#include "viewmodels/uploads.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace corvex {

class APIClient;
class UploadNotifier;

// The root of the application's state, which the shell makes and hands to the popover's screens as
// `appState`. It owns the features (the session, the recent transfers, the uploads, the settings), which QML
// reaches through its constant properties, and connects them; it keeps what belongs to the popover as a
// whole: which screen shows, the error banner, whether the user is looking. Everything lives on the main
// thread; the features' asynchronous operations are coroutines that resume there after each service call.
// Nothing is thrown out of it: every failure becomes one of its messages.
//
// Each observed field has a property whose notify signal is emitted on every assignment, also when the
// value does not change.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(corvex::Session* session READ sessionObject CONSTANT)
    Q_PROPERTY(corvex::RecentTransfers* recentTransfers READ recentTransfersObject CONSTANT)
    Q_PROPERTY(corvex::Uploads* uploads READ uploadsObject CONSTANT)
    Q_PROPERTY(corvex::Settings* settings READ settingsObject CONSTANT)
    Q_PROPERTY(
        bool showingSettings READ showingSettings WRITE setShowingSettings NOTIFY showingSettingsChanged)
    // The banner's text; empty when there is none.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    // Uses `apiClient` for every call; the application passes APIClient::shared().
    explicit AppState(APIClient& apiClient, QObject* parent = nullptr);
    ~AppState() override;

    Session& session() const { return *m_session; }
    RecentTransfers& recentTransfers() const { return *m_recentTransfers; }
    Uploads& uploads() const { return *m_uploads; }
    Settings& settings() const { return *m_settings; }

    bool showingSettings() const { return m_showingSettings; }
    void setShowingSettings(bool showing);
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // The banner's close button.
    Q_INVOKABLE void clearErrorMessage();

    QCoro::Task<> bootstrap();
    void onPopoverOpened();
    void onPopoverClosed();
    bool isPopoverOpen() const { return m_isPopoverOpen; }
    // Whether the popover is the active window, as the shell sees it; an open popover that is not is no sign
    // that the user is looking at it.
    void setPopoverActive(bool active);
    // The popover's upload button.
    Q_INVOKABLE void openFilePicker() { emit filePickerRequested(); }
    Q_INVOKABLE void openWebDashboard();
    Q_INVOKABLE void openHomepage();

signals:
    void showingSettingsChanged();
    void errorMessageChanged();
    // The shell shows the file chooser.
    void filePickerRequested();
    // A click on one of our notifications asks for the popover; `activationToken` lets it take the focus on
    // Wayland (empty when the notification server sent none).
    void popoverRequested(const QString& activationToken);

private:
    Session* sessionObject() const { return m_session; }
    RecentTransfers* recentTransfersObject() const { return m_recentTransfers; }
    Uploads* uploadsObject() const { return m_uploads; }
    Settings* settingsObject() const { return m_settings; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    void setErrorMessage(const std::optional<QString>& message);
    void connectFeatures();
    void updateUserWatching();
    // A page of the service's web site: the base URL followed by `path`.
    QUrl webPage(const QString& path) const;

    APIClient& m_apiClient;
    UploadNotifier* m_notifier;
    RecentTransfers* m_recentTransfers;
    Session* m_session;
    Settings* m_settings;
    Uploads* m_uploads;
    bool m_showingSettings = false;
    std::optional<QString> m_errorMessage;
    bool m_isPopoverOpen = false;
    bool m_isPopoverActive = false;
};

} // namespace corvex
