#include "chunkconnection.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace corvex {
namespace {

constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxChunkLineBytes = 4096;

int defaultPort(const QUrl& url)
{
    return url.scheme() == u"https" ? 443 : 80;
}

// Scheme, host and port: what a connection is bound to.
QUrl originOf(const QUrl& url)
{
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port(defaultPort(url)));
    return origin;
}

QByteArray hostHeader(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != defaultPort(url))
        host += ':' + QByteArray::number(url.port());
    return host;
}

// The system's proxy for the URL, as a tunnel; never one for this machine itself.
QNetworkProxy proxyFor(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))
        .value(0, QNetworkProxy(QNetworkProxy::NoProxy));
}

} // namespace

ChunkConnection::ChunkConnection(int inactivityTimeoutMs, int totalTimeoutMs, QObject* parent)
    : QObject(parent), m_inactivityTimeoutMs(inactivityTimeoutMs)
{
    // Coarse timers may fire 5 % early, 6 minutes on the total limit.
    m_inactivity.setSingleShot(true);
    m_inactivity.setTimerType(Qt::PreciseTimer);
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_deadline.setInterval(totalTimeoutMs);
    connect(&m_inactivity, &QTimer::timeout, this, &ChunkConnection::onInactivityTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(Outcome::TimedOut); });
}

ChunkConnection::~ChunkConnection()
{
    if (m_socket)
        m_socket->disconnect(this);
}

bool ChunkConnection::canReuseFor(const QUrl& url) const
{
    return m_outcome != Outcome::Running && m_socket &&
           m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0 &&
           m_origin == originOf(url);
}

void ChunkConnection::post(const QUrl& url, const HeaderList& headers, const QByteArray& body)
{
    m_reused = canReuseFor(url);
    m_outcome = Outcome::Running;
    m_errorString.clear();
    m_buffer.clear();
    m_replyBytes = 0;
    m_status = 0;
    m_keepAlive = false;
    m_framing = BodyFraming::None;
    m_remaining = 0;
    m_inTrailers = false;
    m_replyBody.clear();
    m_replyStarted = false;
    m_bodyReported = 0;

    if (url.scheme() != u"http" && url.scheme() != u"https") {
        finish(Outcome::TransportFailure, tr("Protocol \"%1\" is unknown").arg(url.scheme()));
        return;
    }
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    m_head = "POST " + target + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
    for (const auto& [name, value] : headers)
        m_head += name + ": " + value + "\r\n";
    m_head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    m_body = body;

    if (!m_reused) {
        dropSocket();
        m_origin = originOf(url);
        connectSocket();
    }
    m_deadline.start();
    noteActivity();
    m_inactivity.start(m_inactivityTimeoutMs);
    writeRequest();
}

void ChunkConnection::abort()
{
    if (m_outcome == Outcome::Running)
        finish(Outcome::Aborted);
}

void ChunkConnection::connectSocket()
{
    const bool tls = m_origin.scheme() == u"https";
    // Certificates are checked against the system's authorities; a TLS error ends the request.
    m_socket = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    m_socket->setProxy(proxyFor(m_origin));
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, &ChunkConnection::onBytesWritten);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &ChunkConnection::onReadyRead);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, &ChunkConnection::onSocketGone);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &ChunkConnection::onSocketGone);
    if (tls)
        static_cast<QSslSocket*>(m_socket.get())
            ->connectToHostEncrypted(m_origin.host(), quint16(m_origin.port()));
    else
        m_socket->connectToHost(m_origin.host(), quint16(m_origin.port()));
}

void ChunkConnection::writeRequest()
{
    m_written = 0;
    // Written while connecting is fine: the socket sends once it can. The body is written whole, so the
    // socket shares it instead of copying 10 MiB.
    m_socket->write(m_head);
    m_socket->write(m_body);
}

void ChunkConnection::onBytesWritten(qint64 bytes)
{
    if (m_outcome != Outcome::Running)
        return;
    noteActivity();
    m_written += bytes;
    const qint64 bodySent = std::clamp<qint64>(m_written - m_head.size(), 0, m_body.size());
    if (bodySent > m_bodyReported) {
        m_bodyReported = bodySent;
        emit bodyProgress(bodySent, m_body.size());
    }
}

void ChunkConnection::onReadyRead()
{
    // Bytes on an idle connection are left in the socket: they make it unfit for reuse.
    if (m_outcome != Outcome::Running)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    m_replyStarted = true;
    noteActivity();
    m_replyBytes += bytes.size();
    if (m_replyBytes > maxReplyBytes) {
        finish(Outcome::ReplyTooLarge);
        return;
    }
    m_buffer += bytes;
    parse();
}

void ChunkConnection::onSocketGone()
{
    // An idle connection that closes is simply not reused.
    if (m_outcome != Outcome::Running)
        return;
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_outcome != Outcome::Running)
        return;
    if (m_status != 0 && m_framing == BodyFraming::UntilClose) {
        m_keepAlive = false;
        finish(Outcome::Replied);
        return;
    }
    if (m_reused && !m_replyStarted) {
        // The server closed the kept-alive connection as the request went out: it has not handled this
        // request, which goes again, once, over a fresh connection.
        m_reused = false;
        dropSocket();
        connectSocket();
        writeRequest();
        return;
    }
    const QString error = m_socket->error() == QAbstractSocket::UnknownSocketError
                              ? tr("The connection closed before the reply was complete.")
                              : m_socket->errorString();
    finish(Outcome::TransportFailure, error);
}

void ChunkConnection::parse()
{
    while (m_status == 0) {
        const QByteArrayView start = QByteArrayView("HTTP/").first(std::min<qsizetype>(5, m_buffer.size()));
        if (!m_buffer.startsWith(start)) {
            finish(Outcome::InvalidResponse);
            return;
        }
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_buffer.size() > maxHeadBytes)
                finish(Outcome::TransportFailure, tr("The reply's header is too long."));
            return;
        }
        if (!parseHead(headEnd))
            return;
    }

    bool complete = false;
    switch (m_framing) {
    case BodyFraming::None:
        complete = true;
        break;
    case BodyFraming::Length: {
        const qsizetype taken = std::min<qint64>(m_remaining, m_buffer.size());
        if (!keepBody(QByteArrayView(m_buffer).first(taken)))
            return;
        m_buffer.remove(0, taken);
        m_remaining -= taken;
        complete = m_remaining == 0;
        break;
    }
    case BodyFraming::Chunked:
        if (!parseChunked()) {
            // No-op when a body past the limit has finished the request already.
            finish(Outcome::TransportFailure, tr("The reply's chunked body is malformed."));
            return;
        }
        complete = m_framing == BodyFraming::None;
        break;
    case BodyFraming::UntilClose:
        if (!keepBody(m_buffer))
            return;
        m_buffer.clear();
        break;
    }
    if (!complete)
        return;
    // Anything more than the reply, or a reply before the whole request went out, leaves the connection
    // in a state no next request can rely on.
    if (!m_buffer.isEmpty() || m_written < m_head.size() + m_body.size())
        m_keepAlive = false;
    finish(Outcome::Replied);
}

bool ChunkConnection::parseHead(qsizetype headEnd)
{
    const QList<QByteArray> lines = m_buffer.first(headEnd).split('\n');
    m_buffer.remove(0, headEnd + 4);
    // "HTTP/1.x 200 Reason"
    const QByteArray statusLine = lines.first().trimmed();
    bool numeric = false;
    const int status = statusLine.mid(9, 3).toInt(&numeric);
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ' || !numeric ||
        status < 100 || (statusLine.size() > 12 && statusLine[12] != ' ')) {
        finish(Outcome::InvalidResponse);
        return false;
    }
    if (status < 200)
        return true; // an interim reply; the real one follows

    bool keepAlive = statusLine.startsWith("HTTP/1.1");
    bool chunked = false;
    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "connection") {
            if (value.contains("close"))
                keepAlive = false;
            else if (value.contains("keep-alive"))
                keepAlive = true;
        } else if (name == "transfer-encoding") {
            chunked = value.endsWith("chunked");
        } else if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || length < 0) {
                finish(Outcome::TransportFailure, tr("The reply's Content-Length is invalid."));
                return false;
            }
        }
    }
    m_status = status;
    m_keepAlive = keepAlive;
    if (status == 204 || status == 304) {
        m_framing = BodyFraming::None;
    } else if (chunked) {
        m_framing = BodyFraming::Chunked;
    } else if (length > maxReplyBodyBytes) {
        finish(Outcome::ReplyTooLarge); // known now: no need to wait for it
        return false;
    } else if (length >= 0) {
        m_framing = BodyFraming::Length;
        m_remaining = length;
    } else {
        m_framing = BodyFraming::UntilClose;
        m_keepAlive = false;
    }
    return true;
}

// m_remaining: bytes of the current chunk still to come; 0 when a size line is next, -1 when the line
// break after a chunk's data is. Sets m_framing to None once the whole body and its trailers are read.
bool ChunkConnection::parseChunked()
{
    for (;;) {
        if (m_remaining > 0) {
            const qsizetype taken = std::min<qint64>(m_remaining, m_buffer.size());
            if (!keepBody(QByteArrayView(m_buffer).first(taken)))
                return false;
            m_buffer.remove(0, taken);
            m_remaining -= taken;
            if (m_remaining > 0)
                return true;
            m_remaining = -1;
        }
        const qsizetype lineEnd = m_buffer.indexOf("\r\n");
        if (lineEnd < 0)
            return m_buffer.size() <= maxChunkLineBytes;
        const QByteArray line = m_buffer.first(lineEnd);
        m_buffer.remove(0, lineEnd + 2);
        if (m_remaining < 0) {
            if (!line.isEmpty())
                return false;
            m_remaining = 0;
        } else if (m_inTrailers) {
            if (line.isEmpty()) {
                m_framing = BodyFraming::None;
                return true;
            }
        } else {
            bool ok = false;
            const qint64 size = line.split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return false;
            if (size == 0)
                m_inTrailers = true;
            else
                m_remaining = size;
        }
    }
}

bool ChunkConnection::keepBody(QByteArrayView bytes)
{
    if (m_replyBody.size() + bytes.size() > maxReplyBodyBytes) {
        finish(Outcome::ReplyTooLarge);
        return false;
    }
    m_replyBody += bytes;
    return true;
}

void ChunkConnection::onInactivityTimer()
{
    const qint64 quietFor = m_lastActivity.elapsed();
    if (quietFor < m_inactivityTimeoutMs)
        m_inactivity.start(int(m_inactivityTimeoutMs - quietFor));
    else
        finish(Outcome::TimedOut);
}

void ChunkConnection::finish(Outcome outcome, const QString& errorString)
{
    if (m_outcome != Outcome::Running)
        return;
    m_outcome = outcome;
    m_errorString = errorString;
    m_inactivity.stop();
    m_deadline.stop();
    m_head.clear();
    m_body.clear(); // the caller may reuse the body's memory once no one else holds it
    m_buffer.clear();
    if (outcome != Outcome::Replied || !m_keepAlive)
        dropSocket();
    emit finished();
}

void ChunkConnection::dropSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    // This may run inside one of the socket's own signals: it is deleted with the next socket dropped,
    // or with the connection.
    m_closedSocket = std::move(m_socket);
}

} // namespace corvex
