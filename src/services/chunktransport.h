#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <chrono>

class QSocketNotifier;

namespace corvex {

class ChunkTransfer;

// Carries chunk requests on one libcurl multi handle, driven by the event loop of the thread it lives on.
// Connections stay open between requests for the next one to the same service, at most
// maxConnectionsPerHost of them; they close with the transport. Proxies come from the environment
// (https_proxy, no_proxy, …) as for curl; certificates are always verified.
class ChunkTransport : public QObject
{
    Q_OBJECT
public:
    static constexpr long maxConnectionsPerHost = 3;

    // `stallTime`: the longest a request may make less progress than stallrule::minBytesPerSecond
    // (connecting included); `totalTime`: the longest a request may take in all.
    ChunkTransport(std::chrono::seconds stallTime, std::chrono::milliseconds totalTime,
                   QObject* parent = nullptr);
    ~ChunkTransport() override;

    // Sends the transfer's request; the transfer signals its progress and its end.
    void start(ChunkTransfer* transfer);
    // Caps the bytes per second sent by all requests together, those under way included; 0 for no cap.
    void setSendRateCap(qint64 bytesPerSecond);

private:
    friend class ChunkTransfer;

    // Readiness of one socket of libcurl's, watched by the event loop.
    struct SocketWatch
    {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    void remove(ChunkTransfer* transfer);
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* transport, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* transport);
    void watchSocket(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    // After libcurl has acted: progress for the transfers under way, then the ends of those done.
    void reportAndComplete();
    // Gives each request under way its share of the cap.
    void shareSendRateCap();

    const std::chrono::seconds m_stallTime;
    const std::chrono::milliseconds m_totalTime;
    QByteArray m_authorities; // PEM
    CURLM* m_multi;
    QTimer m_timer;
    QHash<curl_socket_t, SocketWatch> m_sockets;
    QHash<CURL*, ChunkTransfer*> m_transfers;
    qint64 m_sendRateCap = 0;
};

} // namespace corvex
