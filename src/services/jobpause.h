#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

namespace corvex {

// Holds an upload job while the system sleeps: nothing new starts between pause() and resume(). Lives on
// the uploader's thread.
class JobPause : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isPaused() const { return m_paused; }
    void pause() { m_paused = true; }
    // Those waiting go on from the event loop, never inside the caller, which may be cancelling the job.
    void resume()
    {
        m_paused = false;
        QMetaObject::invokeMethod(this, &JobPause::resumed, Qt::QueuedConnection);
    }

    // Returns at once unless paused.
    QCoro::Task<> untilResumed()
    {
        while (m_paused)
            co_await qCoro(this, &JobPause::resumed);
    }

signals:
    void resumed();

private:
    bool m_paused = false;
};

} // namespace corvex
