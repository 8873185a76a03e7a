/*
 * Runs the tinyproxy program as a child process with a configuration written to a temporary
 * directory. start() picks the port, writes the file and polls until a connection succeeds; url()
 * and log() then work from the port, credentials and directory it used.
 */
#include "tinyproxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace corvex::test {

TinyProxy::TinyProxy()
{
    m_process.setProgram(QStringLiteral("tinyproxy"));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child before tinyproxy starts: Linux then sends it SIGTERM when the thread that
    // started it ends, so a crashed test leaves no proxy behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

TinyProxy::~TinyProxy()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    // Waits again after a kill, so the process has ended before its directory is removed.
    m_process.waitForFinished(5000);
}

bool TinyProxy::start(const QString& user, const QString& password)
{
    {
        // tinyproxy takes no port 0: a free port is found first, and taken again at once.
        QTcpServer probe;
        if (!m_dir.isValid() || !probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
    }
    m_user = user;
    m_password = password;
    QByteArray config = "Port " + QByteArray::number(m_port) +
                        "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 50\n"
                        "LogLevel Info\nLogFile \"" +
                        QFile::encodeName(m_dir.filePath(QStringLiteral("tinyproxy.log"))) + "\"\n";
    if (!user.isEmpty())
        config += "BasicAuth " + user.toUtf8() + ' ' + password.toUtf8() + '\n';
    QFile file(m_dir.filePath(QStringLiteral("tinyproxy.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return false;
    file.close();
    // With -d tinyproxy stays in the foreground; otherwise it would detach and m_process would
    // lose track of it.
    m_process.setArguments({QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()});
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(10000);
    // Started does not yet mean listening, hence the polling. It gives up early when the process
    // exits, for example because the port was taken meanwhile.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(1000))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QUrl TinyProxy::url() const
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    // The setters percent-encode characters such as '@' that would break a pasted string.
    url.setUserName(m_user);
    url.setPassword(m_password);
    return url;
}

QString TinyProxy::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("tinyproxy.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace corvex::test
