/*
 * Accepts TLS connections, decrypts them and relays the bytes both ways over a plain socket per
 * client. The certificate must be set before clients connect, since a handshake uses the
 * configuration the server holds at that time.
 */
#include "tlsfrontend.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace corvex::test {

TlsFrontEnd::TlsFrontEnd(quint16 backendPort) : m_backendPort(backendPort)
{
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &TlsFrontEnd::onEncrypted);
}

bool TlsFrontEnd::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void TlsFrontEnd::setCertificate(const QSslCertificate& certificate, const QSslKey& key)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    m_server.setSslConfiguration(configuration);
}

void TlsFrontEnd::onEncrypted()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        // The first handshake is already over, so the change affects later ones. The private key
        // stays, so the later certificate must belong to the same key.
        if (++connections == 1 && !m_laterCertificate.isNull()) {
            QSslConfiguration configuration = m_server.sslConfiguration();
            configuration.setLocalCertificate(m_laterCertificate);
            m_server.setSslConfiguration(configuration);
        }
        client->setParent(this);
        // As a child of the client, the backend socket is deleted along with it.
        auto* backend = new QTcpSocket(client);
        // Bytes written before the connection is up wait in the socket.
        backend->connectToHost(QHostAddress::LocalHost, m_backendPort);
        connect(client, &QTcpSocket::readyRead, backend,
                [client, backend] { backend->write(client->readAll()); });
        connect(backend, &QTcpSocket::readyRead, client,
                [client, backend] { client->write(backend->readAll()); });
        connect(backend, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client, backend] {
            backend->disconnectFromHost();
            client->deleteLater();
        });
        // Data decrypted before readyRead was connected raises no new signal, so it is forwarded
        // by hand.
        if (client->bytesAvailable() > 0)
            backend->write(client->readAll());
    }
}

} // namespace corvex::test
