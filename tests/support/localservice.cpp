/*
 * Runs the service as a child process and talks to it over HTTP. launch() starts it and learns its
 * port from the standard output file; baseUrl() builds on that port, so the request helpers need a
 * successful start() first. They all pass through send(), which blocks on a nested event loop, and
 * the JSON ones turn a failed request into an empty object.
 */
#include "localservice.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace corvex::test {

namespace {

// Bounds each single wait, for a start, an exit or a request, not a whole helper: signIn() makes
// up to three requests.
constexpr int kWaitMs = 10000;

QJsonObject objectOf(const QByteArray& json)
{
    // Text that is not JSON, or JSON that is not an object, gives an empty object, so a lookup in
    // it yields an empty value instead of an error.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

LocalService::LocalService()
{
    // Loopback only: a proxy from the environment must never see the test traffic.
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_process.setProgram(QStringLiteral(CORVEX_LOCALSERVICE_PATH));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes runs no destructor: the service must not outlive it and hold its output open.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

LocalService::~LocalService()
{
    // The process has to be gone before the members are destroyed, because m_root removes the
    // directory the service writes to.
    stop();
}

QString LocalService::dataDir() const
{
    return m_root.filePath(QStringLiteral("data"));
}

QUrl LocalService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QString LocalService::output() const
{
    QFile file(m_root.filePath(QStringLiteral("stdout.txt")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool LocalService::start(const QStringList& extraArgs)
{
    if (!m_root.isValid() || m_process.state() != QProcess::NotRunning)
        return false;
    // Kept so that restart() launches with the same arguments.
    m_extraArgs = extraArgs;
    return launch(0);
}

bool LocalService::launch(quint16 port)
{
    const QString outputPath = m_root.filePath(QStringLiteral("stdout.txt"));
    // The file is appended to across launches and still holds the "listening on" line of earlier
    // ones. Searching from its present size skips them; otherwise a restart could take the old
    // port before the new process listens. On the first launch there is no file and the size is 0.
    const qint64 offset = QFile(outputPath).size();
    m_process.setStandardOutputFile(outputPath, QIODevice::Append);
    m_process.setArguments(QStringList{QStringLiteral("--dev"), QStringLiteral("--port"),
                                       QString::number(port), QStringLiteral("--data-dir"), dataDir()} +
                           m_extraArgs);
    m_process.start();
    if (!m_process.waitForStarted(kWaitMs))
        return false;

    static const QRegularExpression listening(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$"),
                                              QRegularExpression::MultilineOption);
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QFile file(outputPath);
        if (file.open(QIODevice::ReadOnly) && file.seek(offset)) {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(file.readAll()));
            if (match.hasMatch()) {
                m_port = match.captured(1).toUShort();
                return true;
            }
        }
        // Serves as the pause between two reads and also notices an exit, which ends the loop
        // early instead of at the deadline.
        m_process.waitForFinished(10);
    }
    stop();
    return false;
}

bool LocalService::stop()
{
    // With nothing running, the answer is about the last exit, so a service that crashed earlier
    // is still reported as false.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    m_process.terminate();
    if (!m_process.waitForFinished(kWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool LocalService::restart()
{
    // Read before any launch, since a successful one overwrites m_port.
    const quint16 port = m_port;
    stop();
    // The port is usually free again at once; another program may have taken it in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (launch(port))
            return true;
        QThread::msleep(100);
    }
    // Port 0 lets the system choose, so baseUrl() may differ after a restart; URLs built earlier
    // must then be built again.
    return launch(0);
}

QByteArray LocalService::send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                              int* status)
{
    QNetworkRequest timed = request;
    timed.setTransferTimeout(kWaitMs);
    QNetworkReply* reply = m_network.sendCustomRequest(timed, verb, body);
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The transfer timeout counts time without progress, so a reply that trickles in could go
        // on past it. This timer ends the wait after 11 s in any case. With the loop as its
        // context, it cannot fire once the loop is gone.
        QTimer::singleShot(kWaitMs + 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Abort finishes the reply, so that it can be read and deleted below.
    if (!reply->isFinished())
        reply->abort();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = reply->readAll();
    delete reply;
    return data;
}

QJsonObject LocalService::getJson(const QString& pathAndQuery)
{
    return objectOf(send(QNetworkRequest(baseUrl().resolved(QUrl(pathAndQuery))), "GET", {}, nullptr));
}

QJsonObject LocalService::postJson(const QString& path, const QJsonObject& body)
{
    QNetworkRequest request(baseUrl().resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return objectOf(send(request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact), nullptr));
}

QString LocalService::signIn(const QString& email)
{
    postJson(QStringLiteral("/api/desktop/auth_send_otp.php"), {{QStringLiteral("email"), email}});
    const QString code =
        getJson(QStringLiteral("/__dev/code?email=") + QString::fromUtf8(QUrl::toPercentEncoding(email)))
            .value(QStringLiteral("code"))
            .toString();
    if (code.isEmpty())
        return {};
    return postJson(QStringLiteral("/api/desktop/auth_verify_otp.php"),
                    {{QStringLiteral("email"), email}, {QStringLiteral("code"), code}})
        .value(QStringLiteral("session_token"))
        .toString();
}

bool LocalService::addFault(const QJsonObject& fault)
{
    return postJson(QStringLiteral("/__dev/faults"), {{QStringLiteral("faults"), QJsonArray{fault}}})
        .value(QStringLiteral("success"))
        .toBool();
}

QJsonArray LocalService::requests()
{
    return getJson(QStringLiteral("/__dev/requests")).value(QStringLiteral("requests")).toArray();
}

int LocalService::createdTransfers()
{
    int count = 0;
    for (const QJsonValue& request : requests())
        count += request[u"path"].toString() == u"/api/desktop/create_transfer.php";
    return count;
}

QStringList LocalService::uploadedFileNames()
{
    QStringList names;
    for (const QJsonValue& request : requests()) {
        // Requests without these fields give empty strings and do not match. Each matching request
        // adds one name, so a file sent in several of them is listed as often.
        if (request[u"path"].toString() == u"/api/upload_chunk.php" &&
            request[u"fields"][u"action"].toString() == u"upload")
            names.append(request[u"fields"][u"file_name"].toString());
    }
    return names;
}

void LocalService::reset()
{
    postJson(QStringLiteral("/__dev/reset"), {});
}

QByteArray LocalService::download(const QString& url, int* status)
{
    // resolved() leaves an absolute link as it is and puts a bare path on the service's address.
    return send(QNetworkRequest(baseUrl().resolved(QUrl(url))), "GET", {}, status);
}

} // namespace corvex::test
