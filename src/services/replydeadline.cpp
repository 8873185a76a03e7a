#include "replydeadline.h"

#include <QNetworkReply>

#include <algorithm>

namespace corvex {
namespace {

// Progress is sampled this many times per stall time: a stall is seen at most a twelfth of it late.
constexpr int checksPerStallTime = 12;

} // namespace

ReplyDeadline::ReplyDeadline(QNetworkReply* reply, const CallLimits& limits)
    : m_reply(reply), m_limits(limits)
{
    // The reply reports (0, 0) as it finishes: only growth counts.
    connect(reply, &QNetworkReply::uploadProgress, this,
            [this](qint64 sent, qint64) { m_sent = std::max(m_sent, sent); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { m_received = std::max(m_received, received); });
    m_clock.start();
    m_samples.append({0, 0});
    connect(&m_checks, &QTimer::timeout, this, &ReplyDeadline::checkProgress);
    m_checks.start(std::max<std::chrono::milliseconds>(m_limits.stallTime / checksPerStallTime,
                                                       std::chrono::milliseconds(1)));
    m_total.setSingleShot(true);
    // Never early: a coarse timer may end a call up to 5 % before its limit.
    m_total.setTimerType(Qt::PreciseTimer);
    connect(&m_total, &QTimer::timeout, this, &ReplyDeadline::expire);
    m_total.start(m_limits.totalTime);
}

void ReplyDeadline::checkProgress()
{
    const Sample now{m_clock.elapsed(), m_sent + m_received};
    m_samples.append(now);
    // The latest sample at least a stall time old spans the window judged; older ones are needed no more.
    const auto windowStart = std::find_if(m_samples.crbegin(), m_samples.crend(), [&](const Sample& sample) {
        return now.elapsedMs - sample.elapsedMs >= m_limits.stallTime.count();
    });
    if (windowStart == m_samples.crend())
        return;
    const Sample start = *windowStart;
    m_samples.erase(m_samples.cbegin(), std::prev(windowStart.base()));
    if ((now.bytes - start.bytes) * 1000 < stallrule::minBytesPerSecond * (now.elapsedMs - start.elapsedMs))
        expire();
}

void ReplyDeadline::expire()
{
    m_checks.stop();
    m_total.stop();
    // Last: the call that owns this may end inside abort().
    m_reply->abort();
}

} // namespace corvex
