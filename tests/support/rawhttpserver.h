#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace corvex::test {

// An HTTP server on 127.0.0.1 that answers every request with the same raw bytes, written a few at a time
// so that the reply arrives in pieces, and then closes the connection if told to. It counts connections
// and requests. For replies no well-formed server would send; ScriptedHttpServer records requests.
class RawHttpServer : public QObject
{
public:
    QByteArray reply;
    bool closeAfterReply = false;
    qsizetype pieceSize = 7;
    int pieceDelayMs = 1;
    int connections = 0;
    int requests = 0;

    RawHttpServer();

    bool listen();
    QUrl baseUrl() const; // http://127.0.0.1:PORT
    QUrl url() const;     // a path on it

private:
    void onReadyRead(QTcpSocket* socket);
    void sendPiece(QPointer<QTcpSocket> socket, QByteArray rest);

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace corvex::test
