#include "chunktransport.h"

#include "services/chunktransfer.h"
#include "services/sendratecap.h"
#include "services/stallrule.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QSslConfiguration>

#include <limits>
#include <mutex>

namespace corvex {
namespace {

// The authorities the application trusts besides the system's, as Qt's default TLS configuration lists them
// for the service client's requests.
QByteArray addedAuthorities()
{
    QByteArray pem;
    for (const QSslCertificate& certificate : QSslConfiguration::defaultConfiguration().caCertificates())
        pem += certificate.toPem();
    return pem;
}

} // namespace

ChunkTransport::ChunkTransport(std::chrono::seconds stallTime, std::chrono::milliseconds totalTime,
                               QObject* parent)
    : QObject(parent), m_stallTime(stallTime), m_totalTime(totalTime), m_authorities(addedAuthorities())
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &ChunkTransport::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &ChunkTransport::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, maxConnectionsPerHost);
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, maxConnectionsPerHost);
    m_timer.setSingleShot(true);
    // libcurl's time-outs are its own; a coarse timer would only make it wake up to find nothing due.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

ChunkTransport::~ChunkTransport()
{
    const QList<ChunkTransfer*> running = m_transfers.values();
    for (ChunkTransfer* transfer : running)
        transfer->abort();
    curl_multi_cleanup(m_multi);
}

void ChunkTransport::start(ChunkTransfer* transfer)
{
    CURL* handle = transfer->handle();
    const long stallSeconds = long(m_stallTime.count());
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, stallrule::minBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, stallSeconds * 1000);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(m_totalTime.count()));
    // Certificates are checked against the system's authorities (libcurl's default bundle and directory,
    // the ones Qt reads) and those the application added to Qt's; nothing turns the check off.
    if (!m_authorities.isEmpty()) {
        curl_blob authorities{m_authorities.data(), size_t(m_authorities.size()), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &authorities);
    }
    transfer->started(this);
    m_transfers.insert(handle, transfer);
    shareSendRateCap();
    const CURLMcode added = curl_multi_add_handle(m_multi, handle);
    if (added != CURLM_OK) {
        m_transfers.remove(handle);
        shareSendRateCap();
        transfer->started(nullptr);
        transfer->finish(ChunkTransfer::Outcome::TransportFailure,
                         QString::fromUtf8(curl_multi_strerror(added)));
    }
}

void ChunkTransport::remove(ChunkTransfer* transfer)
{
    curl_multi_remove_handle(m_multi, transfer->handle());
    m_transfers.remove(transfer->handle());
    shareSendRateCap();
    transfer->started(nullptr);
}

void ChunkTransport::setSendRateCap(qint64 bytesPerSecond)
{
    m_sendRateCap = bytesPerSecond;
    shareSendRateCap();
}

void ChunkTransport::shareSendRateCap()
{
    // libcurl reads the limit of a request under way each time it paces it, so a new share applies at once.
    const curl_off_t share = sendratecap::perRequest(m_sendRateCap, m_transfers.size());
    for (auto handle = m_transfers.keyBegin(); handle != m_transfers.keyEnd(); ++handle)
        curl_easy_setopt(*handle, CURLOPT_MAX_SEND_SPEED_LARGE, share);
}

int ChunkTransport::onSocket(CURL*, curl_socket_t socket, int what, void* transport, void*)
{
    static_cast<ChunkTransport*>(transport)->watchSocket(socket, what);
    return 0;
}

int ChunkTransport::onTimer(CURLM*, long timeoutMs, void* transport)
{
    QTimer& timer = static_cast<ChunkTransport*>(transport)->m_timer;
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void ChunkTransport::watchSocket(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const SocketWatch watch = m_sockets.take(socket);
        // This may run inside one of the notifier's own signals.
        for (QSocketNotifier* notifier : {watch.read, watch.write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        return;
    }
    SocketWatch& watch = m_sockets[socket];
    if (!watch.read) {
        watch.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        watch.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(watch.read, &QSocketNotifier::activated, this,
                [this, socket] { act(socket, CURL_CSELECT_IN); });
        connect(watch.write, &QSocketNotifier::activated, this,
                [this, socket] { act(socket, CURL_CSELECT_OUT); });
    }
    watch.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void ChunkTransport::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    reportAndComplete();
}

void ChunkTransport::reportAndComplete()
{
    // Slots may abort or delete any transfer: each is looked up again before it is touched.
    QList<QPointer<ChunkTransfer>> transfers;
    transfers.reserve(m_transfers.size());
    for (ChunkTransfer* transfer : std::as_const(m_transfers))
        transfers.append(transfer);
    for (const QPointer<ChunkTransfer>& transfer : std::as_const(transfers)) {
        if (transfer && transfer->m_transport == this)
            transfer->reportProgress();
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        ChunkTransfer* transfer = m_transfers.value(message->easy_handle);
        const CURLcode result = message->data.result;
        if (!transfer)
            continue;
        remove(transfer); // the message is gone with it
        transfer->complete(result);
    }
}

} // namespace corvex
