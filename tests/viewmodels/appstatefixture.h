#pragma once

#include "localservice.h"
#include "services/apiclient.h"
#include "viewmodels/appstate.h"
#include "viewmodels/recenttransfers.h"
#include "viewmodels/session.h"
#include "viewmodels/settings.h"
#include "viewmodels/uploads.h"
#include "waituntil.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace corvex::test {

// Receives what QDesktopServices::openUrl would hand to the browser.
class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;

    void install();
    void uninstall();

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// A clock the tests move by hand.
class ManualClock
{
public:
    std::chrono::steady_clock::time_point now() const { return m_now; }
    void advance(std::chrono::milliseconds by) { m_now += by; }
    RecentTransfers::Clock function()
    {
        return [this] { return m_now; };
    }

private:
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
};

// What every AppState test stands on: the local service with its dev hooks, a client for it, a keychain
// and settings store of the test's own (the private HOME of tests/support/with-keyring), files to drop,
// and the calls of the menu-bar title.
class AppStateFixture
{
public:
    static constexpr auto email = "ann@example.com";

    AppStateFixture();
    ~AppStateFixture();

    // Names the application as the app does (so settings land in corvex/corvex.conf), installs the English
    // texts and starts the service.
    bool start();
    // Only starts the service and makes the client for it.
    bool startService();
    // Forgets every user, transfer, fault and logged request, the stored session and the preferences.
    void reset();

    LocalService& service() { return m_service; }
    APIClient& client() { return *m_client; }

    // A new state object whose transfer list is watched by QAbstractItemModelTester, and whose menu-bar
    // titles are recorded in titles().
    AppState& makeState();
    AppState& state() { return *m_state; }
    void destroyState();
    // The titles the uploads gave the tray; none is recorded as "<none>".
    const QStringList& titles() const { return m_titles; }
    void clearTitles() { m_titles.clear(); }

    // A state signed in through the sign-in screen's steps with the code the service sent.
    bool signIn(AppState& state, const QString& address = QString::fromLatin1(email));
    // The last code the service sent to `address`.
    QString lastCode(const QString& address = QString::fromLatin1(email));
    // Sets the account's fields through the dev hook (creating it when needed).
    bool configureUser(const QJsonObject& fields);

    // Files under a temporary folder of the test.
    QUrl writeFile(const QString& relativePath, qint64 size);
    QString filePath(const QString& relativePath) const { return m_files.filePath(relativePath); }
    // Working folders left in the uploads folder.
    QStringList leftoverArchives() const;

    // The requests the service logged on `path` (the query is not part of it), in order.
    QList<QJsonObject> requestsTo(const QString& path);
    // The chunk endpoint's requests with the given "action" field.
    QList<QJsonObject> chunkRequests(const QString& action);
    // Transfers created on the service through the client, outside any state object.
    QList<Transfer> createTransfers(const QString& token, int count);
    QString settingsFilePath() const;

private:
    LocalService m_service;
    std::unique_ptr<APIClient> m_client;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<QAbstractItemModelTester> m_modelTester;
    QStringList m_titles;
    QTemporaryDir m_files;
};

} // namespace corvex::test
