#include "dropurls.h"

#include <QMimeData>
#include <QSysInfo>

namespace corvex {

namespace {

const QString uriListFormat = QStringLiteral("text/uri-list");

bool namesThisMachine(const QString& host)
{
    return host.isEmpty() || host.compare(u"localhost", Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

} // namespace

QList<QUrl> extractFileURLs(const QMimeData& data)
{
    QList<QUrl> urls;
    if (!data.hasFormat(uriListFormat))
        return urls;
    const QList<QByteArray> lines = data.data(uriListFormat).split('\n');
    for (const QByteArray& rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Senders that do not percent-encode write the path as UTF-8, which the tolerant parser takes.
        QUrl url = QUrl::fromEncoded(line);
        if (!url.isValid() || !url.isLocalFile() || !namesThisMachine(url.host()) || url.path().isEmpty())
            continue;
        // file://localhost/a is the file /a; without the host, every reader sees it so.
        url.setHost(QString());
        urls.append(url);
    }
    return urls;
}

} // namespace corvex
