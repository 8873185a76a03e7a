/*
 * Builds a small set of certificates by running the openssl tool in a temporary directory, then
 * loads the results into memory. create() has to succeed before the getters return anything but
 * null objects. One signing request serves all the server certificates, which is why a single key
 * fits them and a test can swap certificates without swapping keys.
 */
#include "testcertificates.h"

#include <QFile>
#include <QProcess>

namespace corvex::test {

bool TestCertificates::create()
{
    if (!m_dir.isValid())
        return false;
    const auto path = [this](const char* name) { return m_dir.filePath(QString::fromLatin1(name)); };
    QFile names(path("names.ext"));
    QFile other(path("other.ext"));
    if (!names.open(QIODevice::WriteOnly) || !names.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n") ||
        !other.open(QIODevice::WriteOnly) || !other.write("subjectAltName=DNS:other.example\n"))
        return false;
    // Closing flushes the text to disk, where the openssl processes read it.
    names.close();
    other.close();
    // The -nodes option leaves the private keys unencrypted, so openssl asks for no passphrase and
    // QSslKey can read the file without one.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The part common to both certificates the authority signs. Each call below adds its own
    // extension file and output, so they differ in the names they cover and not in their issuer or
    // key.
    const QStringList signedByAuthority = {QStringLiteral("x509"),
                                           QStringLiteral("-req"),
                                           QStringLiteral("-in"),
                                           path("server.csr"),
                                           QStringLiteral("-CA"),
                                           path("ca.pem"),
                                           QStringLiteral("-CAkey"),
                                           path("ca.key"),
                                           QStringLiteral("-days"),
                                           QStringLiteral("2"),
                                           QStringLiteral("-CAcreateserial")};
    // The order matters: the authority and the signing request must exist before the later steps
    // use them. The chain stops at the first failure. The last step signs with the server's own
    // key instead of the authority's, so a client that trusts only the authority must reject the
    // result although its names match.
    const bool made =
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"), path("ca.pem"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=Corvex Test CA")}) &&
        openssl(QStringList{QStringLiteral("req")} + ecKey +
                QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                            path("server.csr"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=Corvex test service")}) &&
        openssl(signedByAuthority + QStringList{QStringLiteral("-extfile"), names.fileName(),
                                                QStringLiteral("-out"), path("trusted.pem")}) &&
        openssl(signedByAuthority + QStringList{QStringLiteral("-extfile"), other.fileName(),
                                                QStringLiteral("-out"), path("othername.pem")}) &&
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
                 QStringLiteral("-signkey"), path("server.key"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-extfile"), names.fileName(), QStringLiteral("-out"),
                 path("untrusted.pem")});
    if (!made)
        return false;
    m_authority = read(QStringLiteral("ca.pem"));
    m_trusted = read(QStringLiteral("trusted.pem"));
    m_otherName = read(QStringLiteral("othername.pem"));
    m_untrusted = read(QStringLiteral("untrusted.pem"));
    QFile key(path("server.key"));
    // The algorithm must match the "ec" key requested above, or the key comes out null.
    if (key.open(QIODevice::ReadOnly))
        m_key = QSslKey(key.readAll(), QSsl::Ec);
    // Unreadable files and content that does not parse both end up as null objects, so this one
    // check covers them.
    return !m_authority.isNull() && !m_trusted.isNull() && !m_otherName.isNull() && !m_untrusted.isNull() &&
           !m_key.isNull();
}

QSslCertificate TestCertificates::server(Server which) const
{
    switch (which) {
    case Server::Trusted:
        return m_trusted;
    case Server::OtherName:
        return m_otherName;
    case Server::Untrusted:
        return m_untrusted;
    }
    // Reached only with a value outside the enumeration.
    return QSslCertificate();
}

bool TestCertificates::openssl(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A tool that is not installed, runs longer than 30 seconds, crashes or exits with an error
    // all count as failure.
    const bool made = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    if (!made) // its chatter only matters when it failed
        qWarning("openssl %s: %s", qPrintable(arguments.join(u' ')), process.readAll().constData());
    return made;
}

QSslCertificate TestCertificates::read(const QString& name)
{
    QFile file(m_dir.filePath(name));
    // A null certificate stands for a file that cannot be opened; create() checks for it.
    return file.open(QIODevice::ReadOnly) ? QSslCertificate(file.readAll()) : QSslCertificate();
}

} // namespace corvex::test
