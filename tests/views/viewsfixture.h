#pragma once

#include "appstatefixture.h"
#include "models/uploadstate.h"
#include "viewmodels/appstate.h"
#include "viewmodels/transferlistmodel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <memory>

class QQuickItem;

namespace corvex::test {

// What the QML tests and the screenshots stand on: a real AppState against the local service (with its dev
// hooks), fixed records for tests about one drawing state, and the desktop's side of a drag. Exposed to
// QML as the singleton Fixture of the module CorvexTest.
//
// Everything handed to QML stays owned here: a state lives until the next makeState() or reset().
class ViewsFixture : public QObject
{
    Q_OBJECT

public:
    explicit ViewsFixture(QObject* parent = nullptr);
    ~ViewsFixture() override;

    bool start();
    AppStateFixture& appStateFixture() { return m_fixture; }

    // ---- A real state ----
    // A fresh service, keychain and preferences, and a state that has started up signed out.
    Q_INVOKABLE corvex::AppState* makeState();
    // A state before its start-up: it shows the start-up spinner.
    Q_INVOKABLE corvex::AppState* makeStartingState();
    // A new state over the same keychain and service, before its start-up: as after a restart of the
    // application. startBootstrap() then begins the start-up without waiting for it.
    Q_INVOKABLE corvex::AppState* restartState();
    Q_INVOKABLE void startBootstrap();
    // The state signs in as ann@example.com through the sign-in steps; the list is loaded.
    Q_INVOKABLE bool signIn();
    Q_INVOKABLE QString lastCode() { return m_fixture.lastCode(); }
    // Sets the account's fields ("plan", "points_balance", "brand_portal", ...) on the service.
    Q_INVOKABLE bool configureUser(const QVariantMap& fields);
    // Creates transfers on the service, oldest first, for the signed-in account; answers their ids.
    Q_INVOKABLE QVariantList createTransfers(int count);
    Q_INVOKABLE bool expireTransfer(qint64 id);
    // Loads the list again (the refresh of the start-up), also over a list already shown.
    Q_INVOKABLE void refreshTransfers();
    // A fault of the service (see its README); "path" names the call.
    Q_INVOKABLE bool addFault(const QVariantMap& fault);
    Q_INVOKABLE int requestCount(const QString& path, const QString& action = QString());
    Q_INVOKABLE QUrl writeFile(const QString& relativePath, qint64 size);
    Q_INVOKABLE int filePickerRequests() const { return m_filePickerRequests; }
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void setClipboardText(const QString& text);
    Q_INVOKABLE QStringList openedUrls() const;
    // The QR code drawn where `item` is in its window, as zbarimg reads it; empty when it finds none.
    Q_INVOKABLE QString readQrCode(QQuickItem* item) const;

    // ---- Records ----
    // An upload snapshot; "phase" is one of idle, preparing, uploading, assembling, finalizing, failed
    // (with "message"); the other keys are the snapshot's fields.
    Q_INVOKABLE QVariant snapshot(const QVariantMap& fields) const;
    // A list of `titles.size()` transfers with ids 1, 2, ...; `marks` may hold "expired" (the ids of the
    // expired ones), "copied" and "revoking" (the id of the transfer just copied, and of the one being
    // revoked).
    Q_INVOKABLE corvex::TransferListModel* transferModel(const QStringList& titles,
                                                         const QVariantMap& marks = {});

    // ---- The desktop ----
    // Switches the texts and the number formats to `language` ("en", "de", ...) and retranslates the
    // engine of `item`.
    Q_INVOKABLE void setLanguage(QQuickItem* item, const QString& language);
    // A drag carrying `formats` (MIME type -> text) enters `target` at its centre; answers whether it is
    // accepted as a copy.
    Q_INVOKABLE bool dragEnter(QQuickItem* target, const QVariantMap& formats);
    Q_INVOKABLE void dragLeave(QQuickItem* target);
    Q_INVOKABLE bool drop(QQuickItem* target, const QVariantMap& formats);
    // Makes the autostart folder impossible to create, so that turning launch at login on is refused.
    Q_INVOKABLE void refuseAutostart(bool refuse);
    Q_INVOKABLE bool launchAtLoginEnabled() const;

private:
    AppState& installState(AppState& state);

    AppStateFixture m_fixture;
    BrowserRecorder m_browser;
    int m_filePickerRequests = 0;
    std::unique_ptr<TransferListModel> m_records;
};

} // namespace corvex::test
