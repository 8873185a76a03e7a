#include "uploadsession.h"

#include <QUuid>

namespace corvex {

QString makeUploadSessionId()
{
    return QStringLiteral("mac_") + QUuid::createUuid().toString(QUuid::Id128).toUpper().left(16);
}

QString transferTitle(const QList<PreparedUploadItem>& items)
{
    if (items.isEmpty())
        return {};
    if (items.size() == 1)
        return items.first().originalName;
    // Joined, not formatted: a name may hold "%1" or "%2" itself.
    return items.first().originalName + QStringLiteral(" (+") + QString::number(items.size() - 1) + u')';
}

} // namespace corvex
