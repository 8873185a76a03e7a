/*
 * Tells a lost network from a service's own failure by sending one HEAD probe at a time, shared by
 * every coroutine in waitForService(). A failed first probe moves the state from reachable to
 * waiting; the timer or an online notice then starts further probes until one is answered, the
 * time runs out or cancel() is called. Coroutines sleep on the two signals and decide by m_state
 * once woken.
 */
#include "networkwait.h"

#include "services/apiclient.h"
#include "services/apierror.h"
#include "services/cancelled.h"
#include "services/networkloss.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QNetworkReply>

namespace corvex {
namespace {

Q_LOGGING_CATEGORY(lcNetwork, "corvex.network")

} // namespace

NetworkWait::NetworkWait(const QUrl& serviceURL, QObject* parent) : QObject(parent), m_serviceURL(serviceURL)
{
    // Single shot: only a failed probe starts it again, so probes never overlap.
    m_nextProbe.setSingleShot(true);
    m_nextProbe.setInterval(probeInterval);
    connect(&m_nextProbe, &QTimer::timeout, this, &NetworkWait::startProbe);
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    if (reachability == QNetworkInformation::Reachability::Online)
                        onOnline();
                });
    }
}

QCoro::Task<bool> NetworkWait::waitForService()
{
    if (m_state == State::reachable) {
        startProbe(); // joins the probe under way, if any
        const bool answered = co_await qCoro(this, &NetworkWait::probeFinished);
        if (answered && m_state == State::reachable)
            co_return false;
        // One failed probe wakes all its waiters: the first to get here starts the wait, and the
        // others find the state changed and join it.
        if (m_state == State::reachable) {
            qCInfo(lcNetwork) << "the service is out of reach; waiting for it";
            m_waitingSince = std::chrono::steady_clock::now();
            setState(State::waiting);
            m_nextProbe.start();
        }
    }
    while (m_state == State::waiting)
        co_await qCoro(this, &NetworkWait::stateChanged);
    if (m_state == State::cancelled)
        throw Cancelled();
    // Only cancel() leaves this state, so later calls throw without a new probe.
    if (m_state == State::gaveUp) {
        throw APIError::networkError(QCoreApplication::translate(
            "NetworkWait", "The service could not be reached for a day. Check the network and try again."));
    }
    co_return true;
}

void NetworkWait::cancel()
{
    m_nextProbe.stop();
    // Set directly, since setState() would emit stateChanged and wake the waiters inside this
    // call.
    m_state = State::cancelled;
    if (QNetworkReply* const probe = std::exchange(m_probe, nullptr)) {
        // Must come before abort(), which emits finished at once and would run onProbeFinished()
        // with m_probe already null.
        probe->disconnect(this);
        probe->abort();
        probe->deleteLater();
    }
    // Those waiting wake from the event loop: inside the caller's cancel() they could end the whole job,
    // and this object with it, while the caller still walks its own requests.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit probeFinished(false);
            emit stateChanged();
        },
        Qt::QueuedConnection);
}

void NetworkWait::setState(State state)
{
    if (m_state == state || m_state == State::cancelled)
        return;
    const bool wasWaiting = isWaiting();
    m_state = state;
    emit stateChanged();
    if (wasWaiting != isWaiting())
        emit waitingChanged(isWaiting());
}

void NetworkWait::startProbe()
{
    if (m_probe || m_state == State::cancelled)
        return;
    // Any reply at all, whatever its status, says the service is there again; the request costs a head.
    QNetworkRequest request(m_serviceURL);
    request.setTransferTimeout(int(std::chrono::milliseconds(probeTimeOut).count()));
    request.setRawHeader("User-Agent", APIClient::userAgent);
    m_probe = m_network.head(request);
    connect(m_probe, &QNetworkReply::finished, this, &NetworkWait::onProbeFinished);
}

void NetworkWait::onProbeFinished()
{
    QNetworkReply* const reply = std::exchange(m_probe, nullptr);
    reply->deleteLater();
    // A 503 has a status and counts as an answer; a refused connection has none and does not. A
    // failed TLS handshake has no status either, but is not a network loss, so it counts.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
                          !networkloss::isServiceUnreachable(reply->error());
    if (m_state == State::waiting) {
        if (answered) {
            qCInfo(lcNetwork) << "the service answers again";
            setState(State::reachable);
        } else if (std::chrono::steady_clock::now() - m_waitingSince >= longestWait) {
            setState(State::gaveUp);
        } else {
            // The interval runs from the end of a probe: with 5 s time-outs, probes start about 8
            // s apart.
            m_nextProbe.start();
        }
    }
    emit probeFinished(answered && m_state != State::cancelled);
}

void NetworkWait::onOnline()
{
    if (!isWaiting())
        return;
    // If a probe is already running, startProbe() does nothing, and that probe's failure restarts
    // the timer.
    m_nextProbe.stop();
    startProbe();
}

} // namespace corvex
