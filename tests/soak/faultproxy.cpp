#include "faultproxy.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <sys/socket.h>

namespace corvex::soak {

namespace {

constexpr qint64 kPiece = 256 * 1024;
// What may wait in one side's write buffer before the proxy stops reading the other: keeps the kernel's
// flow control between the two ends, so that a stall here is a stall for the sender.
constexpr qint64 kMaxBuffered = 1024 * 1024;

bool isRequestSide(FaultPlan::Kind kind)
{
    using Kind = FaultPlan::Kind;
    return kind == Kind::ResetInRequest || kind == Kind::CloseInRequest || kind == Kind::StallInRequest ||
           kind == Kind::HangInRequest;
}

bool isReplySide(FaultPlan::Kind kind)
{
    using Kind = FaultPlan::Kind;
    return kind == Kind::CloseBeforeReply || kind == Kind::TruncatedReply || kind == Kind::DelayedReply;
}

// Closing with a zero linger time sends RST and drops what was not sent yet.
void resetSocket(QTcpSocket& socket)
{
    if (socket.socketDescriptor() >= 0) {
        const linger zeroLinger{1, 0};
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &zeroLinger, sizeof zeroLinger);
    }
    socket.abort();
}

} // namespace

QString FaultPlan::describe(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return QStringLiteral("none");
    case Kind::ResetInRequest:
        return QStringLiteral("reset while sending");
    case Kind::CloseInRequest:
        return QStringLiteral("closed while sending");
    case Kind::StallInRequest:
        return QStringLiteral("stall while sending");
    case Kind::HangInRequest:
        return QStringLiteral("hang until the client gives up");
    case Kind::CloseBeforeReply:
        return QStringLiteral("closed before the reply");
    case Kind::TruncatedReply:
        return QStringLiteral("truncated reply");
    case Kind::DelayedReply:
        return QStringLiteral("delayed reply");
    case Kind::DelayedConnect:
        return QStringLiteral("delayed connect");
    }
    return {};
}

FaultProxy::FaultProxy(quint16 servicePort, Planner planner, QObject* parent)
    : QObject(parent), m_servicePort(servicePort), m_planner(std::move(planner))
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultProxy::onNewConnection);
}

FaultProxy::~FaultProxy()
{
    const QList<ProxyConnection*> open = m_connections;
    m_connections.clear();
    qDeleteAll(open);
}

bool FaultProxy::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

bool FaultProxy::setCutOff(bool cutOff)
{
    if (!cutOff)
        return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, m_cutPort);
    m_cutPort = m_server.serverPort();
    m_server.close();
    const QList<ProxyConnection*> open = m_connections;
    for (ProxyConnection* connection : open)
        connection->cut();
    return true;
}

int FaultProxy::firedCount() const
{
    int count = 0;
    for (const int fired : m_fired)
        count += fired;
    return count;
}

void FaultProxy::onNewConnection()
{
    while (QTcpSocket* client = m_server.nextPendingConnection())
        m_connections.append(new ProxyConnection(*this, client, m_servicePort, m_planner()));
}

void FaultProxy::noteFired(FaultPlan::Kind kind)
{
    ++m_fired[kind];
    emit faultFired(kind);
}

void FaultProxy::noteClientBytes(qint64 bytes)
{
    m_bytesFromClients += bytes;
    emit clientBytes(m_bytesFromClients);
}

void FaultProxy::forget(ProxyConnection* connection)
{
    if (m_connections.removeOne(connection)) {
        connection->deleteLater();
        emit connectionClosed();
    }
}

ProxyConnection::ProxyConnection(FaultProxy& proxy, QTcpSocket* client, quint16 servicePort,
                                 const FaultPlan& plan)
    : m_proxy(proxy), m_servicePort(servicePort), m_plan(plan), m_client(client),
      m_service(std::make_unique<QTcpSocket>())
{
    m_client->setParent(nullptr);
    m_client->setReadBufferSize(kMaxBuffered);
    m_service->setReadBufferSize(kMaxBuffered);
    connect(m_client.get(), &QTcpSocket::readyRead, this, &ProxyConnection::pumpUp);
    connect(m_client.get(), &QTcpSocket::bytesWritten, this, &ProxyConnection::pumpDown);
    connect(m_client.get(), &QTcpSocket::disconnected, this, [this] {
        // The client is done or gave up: nothing more of it goes to the service.
        closeService();
        finish();
    });
    connect(m_client.get(), &QTcpSocket::errorOccurred, this, [this] {
        if (m_client->state() != QAbstractSocket::ConnectedState)
            finish();
    });
    connect(m_service.get(), &QTcpSocket::connected, this, [this] {
        m_serviceConnected = true;
        pumpUp();
    });
    connect(m_service.get(), &QTcpSocket::readyRead, this, &ProxyConnection::pumpDown);
    connect(m_service.get(), &QTcpSocket::bytesWritten, this, [this] {
        if (m_closingService)
            halfCloseServiceWhenFlushed();
        else
            pumpUp();
    });
    connect(m_service.get(), &QTcpSocket::disconnected, this, &ProxyConnection::pumpDown);
    connect(m_service.get(), &QTcpSocket::errorOccurred, this, [this] {
        if (m_service->state() != QAbstractSocket::ConnectedState)
            pumpDown();
    });

    if (m_plan.kind == FaultPlan::Kind::DelayedConnect) {
        fire();
        QTimer::singleShot(m_plan.delayMs, this, &ProxyConnection::connectService);
    } else {
        connectService();
    }
}

ProxyConnection::~ProxyConnection()
{
    // Signals of sockets being torn down must not reach a half-destroyed connection.
    m_client->disconnect(this);
    m_service->disconnect(this);
}

void ProxyConnection::connectService()
{
    if (!m_finished)
        m_service->connectToHost(QHostAddress::LocalHost, m_servicePort);
}

void ProxyConnection::pumpUp()
{
    if (m_hung) {
        // Swallowed: the client sees its bytes taken and no answer, and finds out only by its own timeout.
        // Reading on is also what lets the proxy see the client give up.
        m_client->readAll();
        return;
    }
    if (m_finished || !m_serviceConnected || m_upPaused)
        return;
    if (m_service->state() != QAbstractSocket::ConnectedState) {
        m_client->readAll(); // the service is gone: what the client still sends goes nowhere
        return;
    }
    const bool planned = !m_fired && isRequestSide(m_plan.kind);
    while (m_service->bytesToWrite() < kMaxBuffered) {
        if (planned && m_upBytes >= m_plan.requestOffset) {
            fire();
            return;
        }
        qint64 want = qMin(m_client->bytesAvailable(), kPiece);
        if (planned)
            want = qMin(want, m_plan.requestOffset - m_upBytes);
        if (want <= 0)
            return;
        const QByteArray bytes = m_client->read(want);
        m_upBytes += bytes.size();
        m_last = Direction::Up;
        m_service->write(bytes);
        m_proxy.noteClientBytes(bytes.size());
        if (m_finished) // a listener of the byte count ended the run
            return;
    }
}

void ProxyConnection::pumpDown()
{
    if (m_finished || m_client->state() != QAbstractSocket::ConnectedState) {
        m_service->readAll(); // nobody to answer any more; reading on sees the service close
        return;
    }
    if (m_downPaused || m_hung)
        return;
    while (m_service->bytesAvailable() > 0 && m_client->bytesToWrite() < kMaxBuffered) {
        if (m_last != Direction::Down) { // the service answers what the client sent last
            m_last = Direction::Down;
            ++m_replyIndex;
            m_replyBytes = 0;
        }
        const bool planned = !m_fired && isReplySide(m_plan.kind) && m_replyIndex == m_plan.replyIndex;
        if (planned && m_plan.kind != FaultPlan::Kind::TruncatedReply) {
            fire();
            return;
        }
        qint64 want = qMin(m_service->bytesAvailable(), kPiece);
        if (planned)
            want = qMin(want, m_plan.replyBytes - m_replyBytes);
        if (want > 0) {
            const QByteArray bytes = m_service->read(want);
            m_replyBytes += bytes.size();
            m_client->write(bytes);
        }
        if (planned && m_replyBytes >= m_plan.replyBytes) {
            fire();
            return;
        }
    }
    // The service closed and all it said has been passed on.
    if (m_service->state() == QAbstractSocket::UnconnectedState && m_service->bytesAvailable() == 0 &&
        m_serviceConnected) {
        m_client->disconnectFromHost();
        finish();
    }
}

void ProxyConnection::fire()
{
    using Kind = FaultPlan::Kind;
    m_fired = true;
    m_proxy.noteFired(m_plan.kind);
    switch (m_plan.kind) {
    case Kind::None:
    case Kind::DelayedConnect:
        break;
    case Kind::ResetInRequest:
        closeBoth(true);
        break;
    case Kind::CloseInRequest:
    case Kind::TruncatedReply:
        closeBoth(false);
        break;
    case Kind::CloseBeforeReply:
        closeBoth(m_plan.reset);
        break;
    case Kind::StallInRequest:
        m_upPaused = true;
        QTimer::singleShot(m_plan.delayMs, this, [this] {
            m_upPaused = false;
            pumpUp();
        });
        break;
    case Kind::HangInRequest:
        m_hung = true;
        pumpUp();
        break;
    case Kind::DelayedReply:
        m_downPaused = true;
        QTimer::singleShot(m_plan.delayMs, this, [this] {
            m_downPaused = false;
            pumpDown();
        });
        break;
    }
}

void ProxyConnection::closeBoth(bool reset)
{
    if (reset)
        resetSocket(*m_client);
    else if (m_client->state() != QAbstractSocket::UnconnectedState)
        m_client->disconnectFromHost(); // after what was already forwarded
    closeService();
    finish();
}

void ProxyConnection::closeService()
{
    if (m_closingService)
        return;
    m_closingService = true;
    if (m_service->state() == QAbstractSocket::ConnectedState)
        halfCloseServiceWhenFlushed();
    else
        m_service->abort(); // not connected yet
}

// The service learns of the end from a FIN after the last forwarded byte, whatever the client saw; then
// the proxy waits for the service to close its side. So once a connection is gone, the service has done
// all it will do with its requests, and its request log is complete.
void ProxyConnection::halfCloseServiceWhenFlushed()
{
    if (m_service->bytesToWrite() == 0 && m_service->socketDescriptor() >= 0)
        ::shutdown(int(m_service->socketDescriptor()), SHUT_WR);
}

void ProxyConnection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // Once both sides are closed the connection goes; a side still flushing is closed a moment later.
    auto closed = [this] {
        return m_client->state() == QAbstractSocket::UnconnectedState &&
               m_service->state() == QAbstractSocket::UnconnectedState;
    };
    if (closed()) {
        m_proxy.forget(this);
        return;
    }
    auto check = [this, closed] {
        if (closed())
            m_proxy.forget(this);
    };
    connect(m_client.get(), &QTcpSocket::disconnected, this, check);
    connect(m_service.get(), &QTcpSocket::disconnected, this, check);
    connect(m_client.get(), &QTcpSocket::stateChanged, this, check);
    connect(m_service.get(), &QTcpSocket::stateChanged, this, check);
    // A side that does not close within a while is cut.
    QTimer::singleShot(15000, this, [this] {
        m_client->abort();
        m_service->abort();
        m_proxy.forget(this);
    });
}

} // namespace corvex::soak
