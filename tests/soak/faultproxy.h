#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace corvex::soak {

// What the proxy does to one connection. Request-side faults fire at a byte of what the client sends on the
// connection (all its requests in a row); reply-side faults at a reply of the connection, counted from 0.
// Whatever the client sees, the service sees its connection end after the last byte that was forwarded.
struct FaultPlan
{
    enum class Kind
    {
        None,
        ResetInRequest,   // the client is reset (RST) once it has sent `requestOffset` bytes
        CloseInRequest,   // the client's connection is closed (FIN) at that byte
        StallInRequest,   // nothing goes up for `delayMs` at that byte, then it goes on
        HangInRequest,    // from that byte on the client's bytes are swallowed and nothing comes back,
                          // until the client gives up
        CloseBeforeReply, // the service handled request `replyIndex`; its reply never reaches the client
        TruncatedReply,   // only `replyBytes` bytes of reply `replyIndex` arrive, then the connection closes
        DelayedReply,     // reply `replyIndex` is held back for `delayMs`
        DelayedConnect,   // the connection to the service is made `delayMs` late
    };

    Kind kind = Kind::None;
    qint64 requestOffset = 0;
    int replyIndex = 0;
    qint64 replyBytes = 0;
    int delayMs = 0;
    bool reset = false; // CloseBeforeReply and TruncatedReply: end with a reset rather than a FIN

    static QString describe(Kind kind);
};

class ProxyConnection;

// A TCP proxy on 127.0.0.1 in front of one service port that misbehaves per connection as its planner says.
// Event driven, on the thread it lives on. Counts the faults that actually fired: a fault planned at a byte
// or a reply that the connection never reaches does not count.
class FaultProxy : public QObject
{
    Q_OBJECT
public:
    using Planner = std::function<FaultPlan()>;

    FaultProxy(quint16 servicePort, Planner planner, QObject* parent = nullptr);
    ~FaultProxy() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // Stops taking connections; those open go on.
    void stopListening() { m_server.close(); }
    // Cuts the service off as a lost network does: open connections are reset and new ones refused, until
    // setCutOff(false) takes connections on the same port again. False when the port could not be had back.
    bool setCutOff(bool cutOff);
    int openConnections() const { return int(m_connections.size()); }
    // Bytes that clients have sent through the proxy, over all connections.
    qint64 bytesFromClients() const { return m_bytesFromClients; }
    const QHash<FaultPlan::Kind, int>& firedFaults() const { return m_fired; }
    int firedCount() const;

signals:
    void faultFired(corvex::soak::FaultPlan::Kind kind);
    void clientBytes(qint64 total);
    void connectionClosed();

private:
    friend class ProxyConnection;
    void onNewConnection();
    void noteFired(FaultPlan::Kind kind);
    void noteClientBytes(qint64 bytes);
    void forget(ProxyConnection* connection);

    QTcpServer m_server;
    quint16 m_servicePort;
    Planner m_planner;
    QList<ProxyConnection*> m_connections;
    QHash<FaultPlan::Kind, int> m_fired;
    qint64 m_bytesFromClients = 0;
    quint16 m_cutPort = 0; // taken again when the cut ends
};

// One client connection and its connection to the service.
class ProxyConnection : public QObject
{
    Q_OBJECT
public:
    ProxyConnection(FaultProxy& proxy, QTcpSocket* client, quint16 servicePort, const FaultPlan& plan);
    ~ProxyConnection() override;

    // Resets the client and ends the service's side.
    void cut() { closeBoth(true); }

private:
    enum class Direction
    {
        None,
        Up,
        Down
    };

    void connectService();
    void pumpUp();
    void pumpDown();
    void fire();
    // Ends both sides; `reset` sends the client RST instead of FIN.
    void closeBoth(bool reset);
    void closeService();
    void halfCloseServiceWhenFlushed();
    void finish();

    FaultProxy& m_proxy;
    quint16 m_servicePort;
    FaultPlan m_plan;
    std::unique_ptr<QTcpSocket> m_client;
    std::unique_ptr<QTcpSocket> m_service;
    bool m_serviceConnected = false;
    bool m_fired = false;
    bool m_upPaused = false;
    bool m_downPaused = false;
    bool m_hung = false;
    bool m_finished = false;
    bool m_closingService = false;
    qint64 m_upBytes = 0;    // sent by the client so far
    int m_replyIndex = -1;   // the reply under way
    qint64 m_replyBytes = 0; // forwarded of that reply
    Direction m_last = Direction::None;
};

} // namespace corvex::soak
