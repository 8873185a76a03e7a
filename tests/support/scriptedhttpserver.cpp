/*
 * Turns bytes arriving on loopback sockets into recorded requests and plays a reply back for each.
 * onNewConnection() gives a socket its own buffer, onReadyRead() fills it, takeRequest() cuts
 * complete requests off its front, and answer() writes the reply, at once or from a timer. The
 * script queue and the list of requests are shared by all connections, so replies go out in the
 * order requests complete, whichever socket they came from. Everything runs from Qt's event loop:
 * a test that blocks it also stops the server.
 */
#include "scriptedhttpserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace corvex::test {

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::path() const
{
    // For "/api/x.php?limit=5" the question mark is at index 10, so the first ten characters,
    // "/api/x.php", are returned.
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

ScriptedReply ScriptedReply::respond(int status, QByteArray body, HeaderList headers)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
}

ScriptedReply ScriptedReply::json(int status, QByteArray body)
{
    return respond(status, std::move(body), {{"Content-Type", "application/json"}});
}

ScriptedReply ScriptedReply::stall()
{
    ScriptedReply reply;
    reply.kind = Kind::Stall;
    return reply;
}

ScriptedReply ScriptedReply::close()
{
    ScriptedReply reply;
    reply.kind = Kind::Close;
    return reply;
}

ScriptedReply ScriptedReply::raw(QByteArray bytes)
{
    ScriptedReply reply;
    reply.kind = Kind::Raw;
    reply.body = std::move(bytes);
    return reply;
}

ScriptedReply ScriptedReply::endless(int status, QByteArray piece, HeaderList headers)
{
    ScriptedReply reply = respond(status, std::move(piece), std::move(headers));
    reply.kind = Kind::Endless;
    return reply;
}

ScriptedReply ScriptedReply::trickle(ScriptedReply reply, qsizetype pieceBytes, int intervalMs,
                                     bool headAtOnce)
{
    // sendSlowly() advances by pieceBytes, so a zero would keep it rescheduling itself without
    // end.
    Q_ASSERT(reply.kind == Kind::Respond && pieceBytes > 0);
    reply.kind = Kind::Trickle;
    reply.pieceBytes = pieceBytes;
    reply.pieceIntervalMs = intervalMs;
    reply.headAtOnce = headAtOnce;
    return reply;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The sockets would otherwise report their disconnection into a half-destroyed server.
    const QList<QTcpSocket*> sockets = m_connections.keys();
    // Emptied before the sockets go, with the keys copied first because the loop still needs them.
    m_connections.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

bool ScriptedHttpServer::listen()
{
    // Port 0 lets the system pick a free one; port() and baseUrl() are meaningful only after this
    // has succeeded.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl ScriptedHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void ScriptedHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_connections.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            // Not a plain delete: the socket is still in the middle of emitting this signal.
            socket->deleteLater();
        });
    }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket)
{
    auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    found->buffer += socket->readAll();
    RecordedRequest request;
    // One read may bring several requests or part of one. What is left over stays in the buffer
    // for the next readyRead.
    while (takeRequest(found->buffer, request)) {
        m_requests.append(request);
        // Taken before the signal goes out, so a slot that enqueues a reply affects later
        // requests, not this one.
        const ScriptedReply reply = m_script.isEmpty() ? m_defaultReply : m_script.dequeue();
        // The request is already in the list, so a slot can look it up by this index.
        emit requestReceived(int(m_requests.size() - 1));
        if (reply.delayMs > 0) {
            // The client may disconnect during the delay, and the socket is deleted then; the
            // guard turns null and the reply is dropped.
            QPointer<QTcpSocket> guarded(socket);
            // Precise: a coarse timer, Qt's default from 2 s on, may fire 5 % early.
            QTimer::singleShot(reply.delayMs, Qt::PreciseTimer, this, [this, guarded, reply] {
                if (guarded)
                    answer(guarded, reply);
            });
        } else {
            answer(socket, reply);
        }
        // After these the connection carries no further exchange.
        if (reply.kind != ScriptedReply::Kind::Respond && reply.kind != ScriptedReply::Kind::Stall)
            return;
    }
}

// Works on the buffer without changing it until the whole request is there. On false both
// arguments are as they were, and the next call parses again from the start.
bool ScriptedHttpServer::takeRequest(QByteArray& buffer, RecordedRequest& request)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest parsed;
    parsed.method = requestLine.value(0);
    parsed.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at the line feed leaves the carriage return on every line but the last, which
        // headEnd already cut off.
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            parsed.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    // Skips the four bytes of the blank line that ends the head.
    qsizetype cursor = headEnd + 4;
    if (parsed.header("Transfer-Encoding").compare("chunked", Qt::CaseInsensitive) == 0) {
        QByteArray body;
        for (;;) {
            const qsizetype sizeEnd = buffer.indexOf("\r\n", cursor);
            if (sizeEnd < 0)
                return false;
            bool ok = false;
            const qsizetype size =
                buffer.mid(cursor, sizeEnd - cursor).split(';').value(0).toLongLong(&ok, 16);
            if (!ok)
                return false;
            // The chunk's data and the CRLF after it must both have arrived. For "3\r\nabc\r\n" at
            // cursor 0, sizeEnd is 1, so 8 bytes are needed, and the cursor moves to 8.
            if (buffer.size() < sizeEnd + 2 + size + 2)
                return false;
            body += buffer.mid(sizeEnd + 2, size);
            cursor = sizeEnd + 2 + size + 2;
            if (size == 0)
                break;
        }
        parsed.body = body;
    } else {
        // Without the header this is a null array, which converts to 0: the request then has no
        // body and is complete at its blank line.
        const qsizetype length = parsed.header("Content-Length").toLongLong();
        if (buffer.size() < cursor + length)
            return false;
        parsed.body = buffer.mid(cursor, length);
        cursor += length;
    }
    buffer.remove(0, cursor);
    request = parsed;
    return true;
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const ScriptedReply& reply)
{
    switch (reply.kind) {
    case ScriptedReply::Kind::Stall:
        return;
    case ScriptedReply::Kind::Close:
        // Drops the connection at once and emits disconnected from within this call, which removes
        // the entry in m_connections. onReadyRead() must therefore not touch its iterator
        // afterwards.
        socket->abort();
        return;
    case ScriptedReply::Kind::Raw:
        socket->write(reply.body);
        return;
    case ScriptedReply::Kind::Respond:
    case ScriptedReply::Kind::Endless:
    case ScriptedReply::Kind::Trickle:
        break;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (reply.kind == ScriptedReply::Kind::Endless) {
        // Without a length, the body of an HTTP/1.1 reply runs until the connection closes.
        socket->write(head + "\r\n");
        sendEndlessly(socket, reply.body);
        return;
    }
    // The full size even for a trickled body, so the client knows the reply is unfinished until
    // the last piece arrives.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    if (reply.kind == ScriptedReply::Kind::Trickle) {
        if (reply.headAtOnce)
            socket->write(head);
        // Without headAtOnce the head joins the body and is cut into pieces as well.
        sendSlowly(socket, reply.headAtOnce ? reply.body : head + reply.body, 0, reply.pieceBytes,
                   reply.pieceIntervalMs);
        return;
    }
    socket->write(head + reply.body);
}

// Sends one piece per timer and then schedules itself for the rest. Ten bytes in pieces of 4 go
// out as 4, 4 and 2, the first after one interval; the call with from at 10 ends it.
void ScriptedHttpServer::sendSlowly(QPointer<QTcpSocket> socket, QByteArray bytes, qsizetype from,
                                    qsizetype pieceBytes, int intervalMs)
{
    if (from >= bytes.size())
        return;
    QTimer::singleShot(intervalMs, Qt::PreciseTimer, this, [=, this] {
        if (!socket)
            return;
        const qsizetype count = std::min(pieceBytes, bytes.size() - from);
        socket->write(bytes.constData() + from, count);
        sendSlowly(socket, bytes, from + count, pieceBytes, intervalMs);
    });
}

void ScriptedHttpServer::sendEndlessly(QTcpSocket* socket, const QByteArray& piece)
{
    // A little ahead of the client at a time, so that the server's own memory stays small.
    constexpr qint64 ahead = 256 * 1024;
    Q_ASSERT(!piece.isEmpty());
    // At least 64 KiB in whole pieces: a piece of 10 bytes is repeated 6554 times, giving 65540
    // bytes. Four such blocks reach the limit in topUp.
    const QByteArray block = piece.repeated(64 * 1024 / piece.size() + 1);
    auto topUp = [socket, block] {
        while (socket->bytesToWrite() < ahead)
            socket->write(block);
    };
    // The socket is also the context, so the refilling ends with it.
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}

} // namespace corvex::test
