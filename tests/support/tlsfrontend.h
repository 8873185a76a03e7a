#pragma once

#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>

namespace corvex::test {

// A TLS front end on a free port of 127.0.0.1 for a plain HTTP service on another port: each connection's
// bytes go to a connection of its own to the service, and the replies back. It may show another certificate
// from the second connection on: the first request gets through, later connections meet the other one.
class TlsFrontEnd : public QObject
{
public:
    explicit TlsFrontEnd(quint16 backendPort);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    void setCertificate(const QSslCertificate& certificate, const QSslKey& key);
    void setLaterCertificate(const QSslCertificate& certificate) { m_laterCertificate = certificate; }

    int connections = 0; // that completed their handshake

private:
    void onEncrypted();

    const quint16 m_backendPort;
    QSslServer m_server;
    QSslCertificate m_laterCertificate;
};

} // namespace corvex::test
