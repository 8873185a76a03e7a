/*
 * Stateless helpers with which an upload job names its session, titles its transfer, adds up its
 * bytes and refuses a total over the plan's limit.
 */
#include "uploadsession.h"

#include "models/l10n.h"
#include "models/transfer.h"
#include "services/apierror.h"

#include <QUuid>

namespace corvex {

QString makeUploadSessionId()
{
    // Id128 gives 32 digits without braces or dashes, so the identifier is always 4 + 16 = 20
    // characters long.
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

qint64 totalSize(const QList<PreparedUploadItem>& items)
{
    qint64 total = 0;
    for (const PreparedUploadItem& item : items)
        total += item.fileSize;
    return total;
}

void checkSizeLimit(qint64 totalBytes, qint64 limitBytes)
{
    // A total equal to the limit passes.
    if (limitBytes < totalBytes) {
        throw APIError::serverError(413,
                                    L10n::fmt("error_file_too_large", Transfer::formatByteCount(totalBytes),
                                              Transfer::formatByteCount(limitBytes)));
    }
}

} // namespace corvex
