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
    return QStringLiteral("%1 (+%2)").arg(items.first().originalName).arg(items.size() - 1);
}

} // namespace corvex
