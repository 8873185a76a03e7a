#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

class QNetworkRequest;

namespace corvex::test {

// corvex-localservice run for a test: dev hooks on, a free port on 127.0.0.1, a private data directory
// that lives as long as this object. Its standard output goes to a file (see output()), its standard error
// to the test's, so a sanitizer report from the service shows in the test log.
//
// The blocking helpers run a nested event loop for at most 10 s and never fail the test themselves: they
// answer an empty value when something went wrong, for the test to check.
class LocalService
{
public:
    LocalService();
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // Starts with --dev --port 0 --data-dir <own dir> and the extra arguments; waits for "listening on".
    bool start(const QStringList& extraArgs = {});
    // Stops with SIGTERM (SIGKILL after 10 s); true when the service exited with status 0.
    bool stop();
    // Stops and starts again on the same data directory and, when it is still free, the same port.
    bool restart();

    QUrl baseUrl() const; // http://127.0.0.1:PORT
    QString dataDir() const;
    QString output() const; // what the service printed on standard output so far

    QJsonObject getJson(const QString& pathAndQuery);
    QJsonObject postJson(const QString& path, const QJsonObject& body);
    // Requests a code, reads it from /__dev/code and verifies it; answers the session token.
    QString signIn(const QString& email);
    bool addFault(const QJsonObject& fault); // true when the service took it
    QJsonArray requests();
    // The transfers created so far, and the name of each file uploaded into them, in order.
    int createdTransfers();
    QStringList uploadedFileNames();
    void reset();
    // GET of a download link (absolute, or a path on the service); the body, and the status if asked.
    QByteArray download(const QString& url, int* status = nullptr);

private:
    bool launch(quint16 port);
    QByteArray send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                    int* status);

    QTemporaryDir m_root;
    QProcess m_process;
    QStringList m_extraArgs;
    quint16 m_port = 0;
    QNetworkAccessManager m_network;
};

} // namespace corvex::test
