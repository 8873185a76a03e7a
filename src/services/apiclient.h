#pragma once

#include "models/jsonreader.h"
#include "models/transfer.h"
#include "models/uploadedfileresult.h"
#include "models/userprofile.h"
#include "services/apicallaborter.h"
#include "services/apierror.h"
#include "services/apiresponses.h"
#include "services/chunkprotocol.h"
#include "services/replydeadline.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <optional>

namespace corvex {

// The client of the service's HTTP API: JSON calls and multipart form calls against one base URL.
// Every operation throws APIError. One long-lived network manager serves all calls; the client keeps no
// per-call state, so calls may overlap freely.
class APIClient : public QObject
{
    Q_OBJECT
public:
    using FormFields = QList<QPair<QString, QString>>;

    // Far above any reply of the API; a longer one ends the call rather than filling the memory.
    static constexpr qint64 maxReplyBytes = 4 * 1024 * 1024;
    // Sent with every request to the service, chunk requests included.
    static constexpr auto userAgent = "Corvex-macOS/1.0";

    explicit APIClient(const QUrl& baseURL, QObject* parent = nullptr);

    // The process-wide client, created on first use from configuredBaseURL(). Main thread only: its
    // network manager lives on the thread that creates it.
    static APIClient& shared();
    // CORVEX_BASE_URL, else the "service_base_url" setting, else the build's default.
    static QUrl configuredBaseURL();
    // Scheme and host (and port) only, a single trailing slash allowed: every path of the API is absolute, so
    // a path here would be dropped by some requests and kept by others. Only https, or plain http to a
    // loopback host, so the session token never travels in the clear.
    static bool isAcceptableBaseURL(const QUrl& url);

    QUrl baseURL() const { return m_baseURL; }
    // A call that stalls or runs past its total time fails as timed out. Tests shorten the limits; they
    // apply to the calls started after.
    void setCallLimits(const CallLimits& limits) { m_limits = limits; }

    QCoro::Task<> sendLoginOTP(QString email);
    QCoro::Task<AuthVerifyResponse> verifyLoginOTP(QString email, QString code);
    // An aborter, if given, ends the call early: a command-line run was interrupted.
    QCoro::Task<UserProfile> fetchProfile(QString token, const APICallAborter* aborter = nullptr);
    QCoro::Task<QList<Transfer>> fetchTransfers(QString token, int limit,
                                                const APICallAborter* aborter = nullptr);
    // Never fails: the caller ends the local session whatever the service answers.
    QCoro::Task<> logout(QString token);
    // An aborter, if given, ends the call early: the user cancelled the upload it finishes.
    QCoro::Task<Transfer> createDesktopTransfer(QString token, QString sessionId,
                                                QList<UploadedFileResult> files, std::optional<QString> title,
                                                qint64 retentionDays, bool sendEmailReceipt,
                                                const APICallAborter* aborter = nullptr);
    QCoro::Task<> revokeTransfer(QString token, qint64 transferId);
    // The probe and the assemble request of the chunked upload (the chunks themselves go through
    // ChunkUploader). Neither carries the session token. An aborter, if given, can end the call early.
    QCoro::Task<ChunkProbeResponse> checkChunks(QString fileName, qint64 fileSize, qint64 totalChunks,
                                                QString fingerprint, const APICallAborter* aborter = nullptr);
    // The reply must describe a file of the size sent: any other size fails the call.
    QCoro::Task<UploadedFileResult> assembleChunks(QString sessionId, QString fileId, QString fileName,
                                                   qint64 fileSize, qint64 totalChunks, QString fingerprint,
                                                   const APICallAborter* aborter = nullptr);

    // Resolves a path (with an optional query) against the base URL; throws APIError::invalidURL.
    QUrl makeURL(const QString& path) const;
    static void applyAuthHeaders(QNetworkRequest& request, const QString& token);

    // Qt's network layer sends a request again on its own, POSTs included, when its connection drops before
    // the reply. A request the service must not see twice is sent at most once instead.
    enum class Delivery
    {
        mayRepeat,
        atMostOnce
    };

    template <typename Record>
    QCoro::Task<Record> requestJSON(QString path, QByteArray method, QString token,
                                    std::optional<QJsonObject> body = std::nullopt,
                                    Delivery delivery = Delivery::mayRepeat,
                                    const APICallAborter* aborter = nullptr);
    template <typename Record>
    QCoro::Task<Record> requestMultipartForm(QString path, FormFields fields,
                                             const APICallAborter* aborter = nullptr);

    // The form body for fields under a boundary, and a fresh boundary for each request.
    static QByteArray multipartBody(const FormFields& fields, const QByteArray& boundary);
    static QByteArray makeBoundary();

    // Turns a complete HTTP reply into the record, or throws the APIError it stands for.
    template <typename Record> static Record parseResponse(int statusCode, const QByteArray& body);

private:
    struct HttpReply
    {
        int statusCode = 0;
        QByteArray body;
    };

    QNetworkRequest newRequest(const QString& path) const;
    // Sends the request and waits for the whole reply; throws networkError on a transport failure or a
    // reply longer than maxReplyBytes, and serverError(0) when the answer is not HTTP. The aborter, if any,
    // must outlive the call.
    QCoro::Task<HttpReply> send(QNetworkRequest request, QByteArray method, QByteArray body,
                                Delivery delivery = Delivery::mayRepeat,
                                const APICallAborter* aborter = nullptr);
    static void throwForStatus(int statusCode, const QByteArray& body);

    QUrl m_baseURL;
    CallLimits m_limits;
    QNetworkAccessManager m_network;
};

template <typename Record> Record APIClient::parseResponse(int statusCode, const QByteArray& body)
{
    throwForStatus(statusCode, body);
    try {
        return Record::fromJson(json::parseObject(body));
    } catch (const DecodingError& error) {
        throw APIError::decodingError(error.message());
    }
}

template <typename Record>
QCoro::Task<Record> APIClient::requestJSON(QString path, QByteArray method, QString token,
                                           std::optional<QJsonObject> body, Delivery delivery,
                                           const APICallAborter* aborter)
{
    QNetworkRequest request = newRequest(path);
    applyAuthHeaders(request, token);
    QByteArray payload;
    if (body) {
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    const HttpReply reply = co_await send(request, method, payload, delivery, aborter);
    co_return parseResponse<Record>(reply.statusCode, reply.body);
}

template <typename Record>
QCoro::Task<Record> APIClient::requestMultipartForm(QString path, FormFields fields,
                                                    const APICallAborter* aborter)
{
    const QByteArray boundary = makeBoundary();
    QNetworkRequest request = newRequest(path);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    applyAuthHeaders(request, QString()); // never a token on a form
    const QByteArray method("POST");
    const HttpReply reply =
        co_await send(request, method, multipartBody(fields, boundary), Delivery::mayRepeat, aborter);
    co_return parseResponse<Record>(reply.statusCode, reply.body);
}

} // namespace corvex
