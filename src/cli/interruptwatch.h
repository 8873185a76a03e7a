#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace corvex {

// Ctrl-C (SIGINT) and SIGTERM as a Qt signal, so that a command-line run cancels its work and still
// removes its temporary archives instead of dying in the middle. One per process: the handlers are
// process-wide.
class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject* parent = nullptr);
    ~InterruptWatch() override;

    // Installs the handlers; false when the process cannot watch for signals.
    bool install();
    bool isInterrupted() const { return m_interrupted; }

signals:
    // Once per signal, on the event loop.
    void interrupted();

private:
    void onSignalByte();

    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_interrupted = false;
};

} // namespace corvex
