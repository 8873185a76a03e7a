#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

namespace corvex::test {

// A certificate authority of the test's own and server certificates, made with the openssl tool: one it
// signed for 127.0.0.1 and localhost, one it signed for another name, and one for 127.0.0.1 that no
// authority signed. All share one key.
class TestCertificates
{
public:
    enum class Server
    {
        Trusted,
        OtherName,
        Untrusted,
    };

    // False when the openssl tool failed.
    bool create();

    QSslCertificate authority() const { return m_authority; }
    QSslCertificate server(Server which) const;
    QSslKey key() const { return m_key; }

private:
    bool openssl(const QStringList& arguments);
    QSslCertificate read(const QString& name);

    QTemporaryDir m_dir;
    QSslCertificate m_authority;
    QSslCertificate m_trusted;
    QSslCertificate m_otherName;
    QSslCertificate m_untrusted;
    QSslKey m_key;
};

} // namespace corvex::test
