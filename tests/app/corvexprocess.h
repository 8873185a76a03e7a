#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

namespace corvex::test {

// The `corvex` executable run by a test, in the test's environment (its private bus, display, HOME),
// pointed at `baseUrl` when one is given. It is stopped with SIGTERM (SIGKILL after 10 s) when the object
// goes; its output goes to the test's, so a sanitizer report shows there.
class CorvexProcess
{
public:
    explicit CorvexProcess(const QUrl& baseUrl = {});
    ~CorvexProcess();
    CorvexProcess(const CorvexProcess&) = delete;
    CorvexProcess& operator=(const CorvexProcess&) = delete;

    void setEnvironment(const QString& name, const QString& value);
    bool start(const QStringList& arguments = {}, const QString& workingDirectory = {});
    // Runs to its end; its exit code, or -1 when it crashed or ran past `timeout`.
    int run(const QStringList& arguments = {}, const QString& workingDirectory = {},
            std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Stops it with SIGTERM and answers whether it ended within 10 s.
    bool stop();
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// What a program printed, or a null string when it failed.
QString outputOf(const QString& program, const QStringList& arguments);

// Waits for `name` to have an owner on the session bus; answers whether it has.
bool waitForBusName(const QString& name, std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace corvex::test
