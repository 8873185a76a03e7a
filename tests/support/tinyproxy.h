#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace corvex::test {

// tinyproxy run for a test on a free port of 127.0.0.1, asking for Basic credentials when given some. It
// adds a Via header to what it forwards, which shows the service a request came through it.
class TinyProxy
{
public:
    TinyProxy();
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // Starts it and waits until it accepts connections; false when it did not start.
    bool start(const QString& user = {}, const QString& password = {});
    // http://[user:password@]127.0.0.1:PORT, for https_proxy and its kin.
    QUrl url() const;
    QString log() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_user;
    QString m_password;
};

} // namespace corvex::test
