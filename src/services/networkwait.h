#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>

class QNetworkReply;

namespace corvex {

// Waits out a lost network for one upload job. A failure that networkloss blames on the network is first
// checked with a probe of the service: when the service answers at once, the failure was its own and counts
// as an ordinary one. Otherwise the job waits, probing every few seconds, and at once when the system says
// it is online again (where QNetworkInformation has a backend; nothing depends on it), until the service
// answers, for up to a day. All requests of the job that fail meanwhile wait on the same probes.
// Lives on the uploader's thread.
class NetworkWait : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds probeInterval{3};
    static constexpr std::chrono::seconds probeTimeOut{5};
    static constexpr std::chrono::hours longestWait{24};

    explicit NetworkWait(const QUrl& serviceURL, QObject* parent = nullptr);

    // After a failure that may mean the network is gone: false when the service answers at once, true
    // once it answers again after a wait. Throws Cancelled after cancel(), APIError when it stayed out of
    // reach for longestWait.
    QCoro::Task<bool> waitForService();
    // Ends every wait, and those to come, with Cancelled; those waiting wake from the event loop.
    void cancel();

    bool isWaiting() const { return m_state == State::waiting; }

signals:
    void waitingChanged(bool waiting);
    void probeFinished(bool serviceAnswered);
    void stateChanged();

private:
    enum class State
    {
        reachable,
        waiting,
        cancelled,
        gaveUp,
    };

    void setState(State state);
    void startProbe();
    void onProbeFinished();
    void onOnline();

    QUrl m_serviceURL;
    QNetworkAccessManager m_network;
    QNetworkReply* m_probe = nullptr;
    QTimer m_nextProbe;
    std::chrono::steady_clock::time_point m_waitingSince;
    State m_state = State::reachable;
};

} // namespace corvex
