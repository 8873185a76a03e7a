/*
 * Runs the application's executable as a child process for tests, and adds two helpers: one
 * collects a program's output, one waits for a bus name. The constructor settles path, output
 * channels and environment; starting adds arguments and directory. Running to the end builds on
 * starting, and destruction on stopping.
 */
#include "corvexprocess.h"

#include "waituntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace corvex::test {

CorvexProcess::CorvexProcess(const QUrl& baseUrl)
{
    m_process.setProgram(QStringLiteral(CORVEX_APP_PATH));
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // A test that dies (its watchdog, a crash) takes its instances with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (baseUrl.isValid())
        environment.insert(QStringLiteral("CORVEX_BASE_URL"), baseUrl.toString());
    m_process.setProcessEnvironment(environment);
}

CorvexProcess::~CorvexProcess()
{
    if (m_process.state() != QProcess::NotRunning && !stop()) {
        m_process.kill();
        // Lets QProcess see the end of the killed child; destroying it while the child still runs
        // would print a warning.
        m_process.waitForFinished();
    }
}

void CorvexProcess::setEnvironment(const QString& name, const QString& value)
{
    // This is a copy, so the change counts only once it is set back, and only for a later start.
    QProcessEnvironment environment = m_process.processEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

bool CorvexProcess::start(const QStringList& arguments, const QString& workingDirectory)
{
    m_process.setArguments(arguments);
    m_process.setWorkingDirectory(workingDirectory);
    m_process.start();
    return m_process.waitForStarted();
}

int CorvexProcess::run(const QStringList& arguments, const QString& workingDirectory,
                       std::chrono::milliseconds timeout)
{
    if (!start(arguments, workingDirectory))
        return -1;
    // The event loop keeps turning meanwhile, so this process can still answer on the bus.
    if (!waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, timeout)) {
        m_process.kill();
        m_process.waitForFinished();
        return -1;
    }
    // A crash leaves no meaningful exit code, so it answers -1, as a timeout or a failed start
    // does.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool CorvexProcess::stop()
{
    m_process.terminate();
    return m_process.waitForFinished(10000);
}

QString outputOf(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The wait also answers false when the program could not be started, so that case needs no
    // check of its own.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool waitForBusName(const QString& name, std::chrono::milliseconds timeout)
{
    // A failed bus call reads as false here, so it counts as "not yet" and the wait goes on.
    return waitUntil(
        [&name] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value(); },
        timeout);
}

} // namespace corvex::test
