#pragma once

#include "services/stallrule.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace corvex {

// How long a call of the service client may stall (see stallrule), and how long it may take in all.
struct CallLimits
{
    std::chrono::milliseconds stallTime = stallrule::stallTime;
    std::chrono::milliseconds totalTime = std::chrono::hours(1);
};

// Aborts a reply that stalls or runs past its total time; the reply then ends with OperationCanceledError.
// Qt's own transfer timeout starts again with every byte, so a reply trickled byte by byte would never end.
// Lives no longer than the reply.
class ReplyDeadline : public QObject
{
public:
    ReplyDeadline(QNetworkReply* reply, const CallLimits& limits);

private:
    struct Sample
    {
        qint64 elapsedMs;
        qint64 bytes;
    };

    void checkProgress();
    void expire();

    QNetworkReply* m_reply;
    const CallLimits m_limits;
    QElapsedTimer m_clock;
    QTimer m_checks;
    QTimer m_total;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    // Bytes moved so far, taken at each check over the last stall time and a little more.
    QList<Sample> m_samples;
};

} // namespace corvex
