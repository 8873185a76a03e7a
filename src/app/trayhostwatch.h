#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>

class QDBusServiceWatcher;

namespace corvex {

// Waits for the desktop's tray to come up: a StatusNotifierWatcher on the session bus with a host
// registered. Qt looks for one only once, when the first tray icon is made, so a Corvex started at login
// before the panel must wait before it makes its icon, or it would never show one.
class TrayHostWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds defaultLimit{30};

    explicit TrayHostWatch(std::chrono::milliseconds limit = defaultLimit,
                           QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Starts watching; finished() follows once, at the latest after the limit (at once without a bus).
    void start();

signals:
    void finished(bool hostFound);

private slots:
    void checkHost();

private:
    void finish(bool hostFound);

    QDBusConnection m_bus;
    QTimer m_limit;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_done = false;
};

} // namespace corvex
