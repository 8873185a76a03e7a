/*
 * Collects incoming bytes per socket until a whole request is there, then drops it and starts
 * sending the fixed reply, whatever was asked. Timers space out the pieces, so the event loop must
 * run for a reply to be completed.
 */
#include "rawhttpserver.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace corvex::test {

RawHttpServer::RawHttpServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++connections;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
    });
}

bool RawHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl RawHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

QUrl RawHttpServer::url() const
{
    return baseUrl().resolved(QUrl(QStringLiteral("/api/x")));
}

void RawHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = buffer.first(headEnd).toLower();
        const qsizetype field = head.indexOf("content-length: ");
        // The head was lowercased, so the field is found in any case; 16 is the length of
        // "content-length: ". Without the field the body counts as empty.
        const qsizetype length = field < 0 ? 0 : head.mid(field + 16).split('\r').first().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        // Bytes after this request stay in the buffer for the next round.
        buffer.remove(0, headEnd + 4 + length);
        ++requests;
        sendPiece(socket, reply);
    }
}

void RawHttpServer::sendPiece(QPointer<QTcpSocket> socket, QByteArray rest)
{
    // The client may have gone during the delay; the QPointer is then null.
    if (!socket)
        return;
    // With a piece size of 7, a reply of 20 bytes goes out as 7, 7 and 6.
    socket->write(rest.first(std::min(pieceSize, rest.size())));
    socket->flush();
    rest.remove(0, pieceSize);
    if (!rest.isEmpty())
        QTimer::singleShot(pieceDelayMs, this, [this, socket, rest] { sendPiece(socket, rest); });
    else if (closeAfterReply)
        socket->disconnectFromHost();
}

} // namespace corvex::test
