#include "localpath.h"

#include <QDir>

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace corvex::localpath {

QByteArray fromURL(const QUrl& url)
{
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == u"localhost"))
        return {};
    // The encoded form keeps bytes that are not UTF-8 as %XX, where the decoded one has replaced them.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QUrl toURL(const QByteArray& path)
{
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

QByteArray workingFolder()
{
    const std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
    return QByteArray(folder ? folder.get() : "");
}

QByteArray standardized(const QByteArray& path)
{
    QByteArray absolute = path;
    if (!absolute.startsWith('/'))
        absolute.prepend(workingFolder() + '/');
    // Latin-1 maps every byte to one character and back, and cleaning looks at "/" and "." alone, so every
    // other byte comes through unchanged.
    return QDir::cleanPath(QString::fromLatin1(absolute)).toLatin1();
}

QByteArray fileName(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray parent(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.first(slash);
}

QString displayName(QByteArrayView name)
{
    // Qt's decoder stands one U+FFFD in for each byte that does not belong to a valid sequence.
    return QString::fromUtf8(name);
}

} // namespace corvex::localpath
