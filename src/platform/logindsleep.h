#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace corvex {

// The system's sleep as logind (org.freedesktop.login1 on the system bus) tells it: the signal before and
// after each sleep, and inhibitor locks. A "delay" lock holds a sleep back for the few seconds logind allows
// (InhibitDelayMaxSec) until it is released; a "block" lock keeps the system from sleeping while it is held,
// though a user's explicit suspend still goes through. Without a system bus or logind, as in containers,
// nothing is held, the signals never come, and one line says so.
class LogindSleep : public QObject
{
    Q_OBJECT
public:
    enum class Lock
    {
        delay,
        block,
    };

    explicit LogindSleep(QObject* parent = nullptr);

    // Holding a lock that is held, or releasing one that is not, does nothing.
    void hold(Lock lock);
    void release(Lock lock);
    bool isHeld(Lock lock) const;

signals:
    void sleepComing();
    void wokeUp();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    struct LockState
    {
        bool wanted = false;
        bool asking = false;
        QDBusUnixFileDescriptor descriptor; // the lock, for as long as it is open
    };

    void ask(Lock lock);
    LockState& state(Lock lock) { return lock == Lock::delay ? m_delay : m_block; }
    const LockState& state(Lock lock) const { return lock == Lock::delay ? m_delay : m_block; }

    QDBusConnection m_bus;
    bool m_available = false;
    LockState m_delay;
    LockState m_block;
};

} // namespace corvex
