#include "apiclient.h"

#include "services/appsettings.h"
#include "services/errorreply.h"
#include "services/networkloss.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QThread>
#include <QUuid>

#include <cstring>
#include <memory>

namespace corvex {
namespace {

// Errors of the exchange itself: the connection, a time-out, the redirect policy, a reply cut short or
// malformed. Qt files a status the service sent under errors of its own too (a 407 as a proxy's demand, a
// 302 without Location as an unknown protocol, a 418 as an invalid operation); those are its replies.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError) ||
           error == QNetworkReply::ProtocolFailure;
}

// A request body that can be read once only. Qt sends a request again when its connection drops before the
// reply, and rewinds the body to do so; this one cannot be rewound, so Qt gives up with ContentReSendError.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_data.size() - m_read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_read == m_data.size())
            return -1; // the end: a sequential device has no other way to say so
        const qint64 count = std::min(maxSize, m_data.size() - m_read);
        std::memcpy(data, m_data.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_read = 0;
};

// String literals inside a co_await expression trip GCC 12 ("array used as initializer"), so
// methods and paths are named before the co_await.
const QByteArray post = QByteArrayLiteral("POST");
const QByteArray get = QByteArrayLiteral("GET");

struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

APIClient::APIClient(const QUrl& baseURL, QObject* parent) : QObject(parent), m_baseURL(baseURL)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // Following a redirect to another origin would hand it the session token.
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

APIClient& APIClient::shared()
{
    Q_ASSERT_X(QCoreApplication::instance() &&
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "APIClient::shared", "the shared client is for the main thread only");
    // Never destroyed: it lives as long as the process, like the event loop it runs on.
    static APIClient* const instance = new APIClient(configuredBaseURL());
    return *instance;
}

QUrl APIClient::configuredBaseURL()
{
    QString configured = qEnvironmentVariable("CORVEX_BASE_URL");
    if (configured.isEmpty())
        configured = AppSettings().value(QStringLiteral("service_base_url")).toString();
    if (configured.isEmpty())
        configured = QStringLiteral(CORVEX_DEFAULT_BASE_URL);
    return QUrl(configured, QUrl::StrictMode);
}

bool APIClient::isAcceptableBaseURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if ((!url.path().isEmpty() && url.path() != u"/") || url.hasQuery() || url.hasFragment())
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    const QString host = url.host();
    return host.compare(u"localhost", Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

QUrl APIClient::makeURL(const QString& path) const
{
    if (!isAcceptableBaseURL(m_baseURL))
        throw APIError::invalidURL();
    const QUrl reference(path, QUrl::StrictMode);
    if (!reference.isValid())
        throw APIError::invalidURL();
    const QUrl resolved = m_baseURL.resolved(reference);
    if (!resolved.isValid() || resolved.host().isEmpty())
        throw APIError::invalidURL();
    return resolved;
}

void APIClient::applyAuthHeaders(QNetworkRequest& request, const QString& token)
{
    request.setRawHeader("User-Agent", userAgent);
    request.setRawHeader("Accept", "application/json");
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("X-Corvex-Token", token.toUtf8());
    }
}

QByteArray APIClient::makeBoundary()
{
    return "----CorvexForm" + QUuid::createUuid().toByteArray(QUuid::Id128).toUpper();
}

QByteArray APIClient::multipartBody(const FormFields& fields, const QByteArray& boundary)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
        body += value.toUtf8() + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

QNetworkRequest APIClient::newRequest(const QString& path) const
{
    return QNetworkRequest(makeURL(path));
}

QCoro::Task<APIClient::HttpReply> APIClient::send(QNetworkRequest request, QByteArray method, QByteArray body,
                                                  Delivery delivery, const APICallAborter* aborter)
{
    QNetworkReply* sent = nullptr;
    if (method == "GET") {
        sent = m_network.get(request);
    } else if (delivery == Delivery::atMostOnce) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* oneShot = new OneShotBody(body);
        sent = m_network.sendCustomRequest(request, method, oneShot);
        oneShot->setParent(sent);
    } else {
        sent = m_network.sendCustomRequest(request, method, body);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
    QNetworkReply* const pending = reply.get();

    ReplyDeadline deadline(pending, m_limits);
    // The announced length ends an oversized reply before its body comes; the bytes held catch the rest.
    // The watchers go with this frame, so a reply that outlives it reaches nothing; the frame may also end
    // inside abort(), so they touch nothing after it.
    bool oversized = false;
    QObject watchers;
    const auto checkSize = [&oversized, pending] {
        if (pending->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxReplyBytes ||
            pending->bytesAvailable() > maxReplyBytes) {
            oversized = true;
            pending->abort();
        }
    };
    QObject::connect(pending, &QNetworkReply::metaDataChanged, &watchers, checkSize);
    QObject::connect(pending, &QNetworkReply::readyRead, &watchers, checkSize);
    if (aborter)
        QObject::connect(aborter, &APICallAborter::aborted, pending, &QNetworkReply::abort);

    co_await pending;

    if (oversized) {
        throw APIError::networkError(
            tr("The service's reply is longer than %1 MiB.").arg(maxReplyBytes / (1024 * 1024)));
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(error) || (!status.isValid() && error != QNetworkReply::NoError)) {
        // Oversized replies aside, the client cancels a call only for its caller's aborter, and that caller
        // knows it aborted: to everyone else a cancelled call ran into a time-out.
        if (error == QNetworkReply::OperationCanceledError)
            throw APIError::requestTimedOut();
        // Qt's report when it could not send the request again, which a one-shot body refuses.
        if (error == QNetworkReply::ContentReSendError)
            throw APIError::networkError(tr("The connection to the service closed before it answered."));
        throw APIError::networkError(reply->errorString(), networkloss::isServiceUnreachable(error));
    }
    if (!status.isValid())
        throw APIError::serverError(0, QStringLiteral("Invalid HTTP response"));
    // A redirect that could not be followed (no Location): Qt keeps its body to itself.
    if (status.toInt() >= 300 && status.toInt() <= 399)
        throw APIError::serverError(status.toInt(), errorreply::reasonPhrase(status.toInt()));
    co_return HttpReply{status.toInt(), reply->readAll()};
}

void APIClient::throwForStatus(int statusCode, const QByteArray& body)
{
    if (statusCode == 401)
        throw APIError::unauthorized();
    if (statusCode < 200 || statusCode > 299)
        throw errorreply::statusError(statusCode, body, errorreply::OtherBody::asMessage);
}

QCoro::Task<> APIClient::sendLoginOTP(QString email)
{
    const QString path = QStringLiteral("/api/desktop/auth_send_otp.php");
    const QJsonObject body{{QStringLiteral("email"), email}};
    co_await requestJSON<BasicSuccessResponse>(path, post, QString(), body);
}

QCoro::Task<AuthVerifyResponse> APIClient::verifyLoginOTP(QString email, QString code)
{
    const QString path = QStringLiteral("/api/desktop/auth_verify_otp.php");
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("code"), code}};
    // The service spends the code on the first request that reaches it; a copy would fail the sign-in.
    co_return co_await requestJSON<AuthVerifyResponse>(path, post, QString(), body, Delivery::atMostOnce);
}

QCoro::Task<UserProfile> APIClient::fetchProfile(QString token, const APICallAborter* aborter)
{
    const QString path = QStringLiteral("/api/desktop/me.php");
    const MeResponse response =
        co_await requestJSON<MeResponse>(path, get, token, std::nullopt, Delivery::mayRepeat, aborter);
    co_return response.user;
}

QCoro::Task<QList<Transfer>> APIClient::fetchTransfers(QString token, int limit,
                                                       const APICallAborter* aborter)
{
    const QString path = QStringLiteral("/api/desktop/transfers.php?limit=%1").arg(limit);
    const TransfersResponse response =
        co_await requestJSON<TransfersResponse>(path, get, token, std::nullopt, Delivery::mayRepeat, aborter);
    co_return response.transfers;
}

QCoro::Task<> APIClient::logout(QString token)
{
    const QString path = QStringLiteral("/api/desktop/logout.php");
    try {
        co_await requestJSON<BasicSuccessResponse>(path, post, token, QJsonObject());
    } catch (const APIError&) {
        // Signing out locally never depends on the service agreeing.
    }
}

QCoro::Task<Transfer> APIClient::createDesktopTransfer(QString token, QString sessionId,
                                                       QList<UploadedFileResult> files,
                                                       std::optional<QString> title, qint64 retentionDays,
                                                       bool sendEmailReceipt, const APICallAborter* aborter)
{
    const QString path = QStringLiteral("/api/desktop/create_transfer.php");
    QJsonArray fileObjects;
    for (const UploadedFileResult& file : files) {
        fileObjects.append(QJsonObject{{QStringLiteral("stored_name"), file.storedName},
                                       {QStringLiteral("original_name"), file.originalName},
                                       {QStringLiteral("mime_type"), file.mimeType}});
    }
    QJsonObject body{{QStringLiteral("session_id"), sessionId},
                     {QStringLiteral("files"), fileObjects},
                     {QStringLiteral("retention_days"), retentionDays},
                     {QStringLiteral("send_email_receipt"), sendEmailReceipt}};
    if (title)
        body.insert(QStringLiteral("title"), *title);
    // Sent once: the service may have created the transfer when the connection drops, and a copy sent by
    // Qt would be refused or make a second one.
    const CreateTransferResponse response =
        co_await requestJSON<CreateTransferResponse>(path, post, token, body, Delivery::atMostOnce, aborter);
    co_return response.transfer;
}

QCoro::Task<> APIClient::revokeTransfer(QString token, qint64 transferId)
{
    const QString path = QStringLiteral("/api/transfers/revoke.php");
    const QJsonObject body{{QStringLiteral("transfer_id"), transferId}};
    co_await requestJSON<BasicSuccessResponse>(path, post, token, body);
}

QCoro::Task<ChunkProbeResponse> APIClient::checkChunks(QString fileName, qint64 fileSize, qint64 totalChunks,
                                                       QString fingerprint, const APICallAborter* aborter)
{
    const QString path = QString::fromLatin1(chunkprotocol::endpointPath);
    const FormFields fields = {
        {QStringLiteral("action"), QStringLiteral("check")},
        {QStringLiteral("file_name"), fileName},
        {QStringLiteral("file_size"), QString::number(fileSize)},
        {QStringLiteral("total_chunks"), QString::number(totalChunks)},
        {QStringLiteral("file_fingerprint"), fingerprint},
    };
    co_return co_await requestMultipartForm<ChunkProbeResponse>(path, fields, aborter);
}

QCoro::Task<UploadedFileResult> APIClient::assembleChunks(QString sessionId, QString fileId, QString fileName,
                                                          qint64 fileSize, qint64 totalChunks,
                                                          QString fingerprint, const APICallAborter* aborter)
{
    const QString path = QString::fromLatin1(chunkprotocol::endpointPath);
    const FormFields fields = {
        {QStringLiteral("action"), QStringLiteral("assemble")},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("file_id"), fileId},
        {QStringLiteral("file_name"), fileName},
        {QStringLiteral("file_size"), QString::number(fileSize)},
        {QStringLiteral("total_chunks"), QString::number(totalChunks)},
        {QStringLiteral("file_fingerprint"), fingerprint},
    };
    const UploadedFileResult result =
        co_await requestMultipartForm<UploadedFileResult>(path, fields, aborter);
    // Anything else is not the file the user has: a transfer made of it would pass for a success.
    if (result.fileSize != fileSize) {
        throw APIError::serverError(
            0, tr("The service stored \u201c%1\u201d with a size of %2 instead of %3 bytes.")
                   .arg(fileName, QString::number(result.fileSize), QString::number(fileSize)));
    }
    co_return result;
}

} // namespace corvex
