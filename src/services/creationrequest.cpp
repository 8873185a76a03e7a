/*
 * Records what identifies a transfer about to be created, then searches a later list of transfers,
 * from the newest down, for the one that fits the record.
 */
#include "creationrequest.h"

#include <algorithm>
#include <numeric>

namespace corvex {

CreationRequest CreationRequest::of(const QList<UploadedFileResult>& files, const QString& title,
                                    qint64 retentionDays, const QList<Transfer>& listedBefore)
{
    CreationRequest request{
        .title = title,
        .filesCount = files.size(),
        .totalSize =
            std::accumulate(files.cbegin(), files.cend(), qint64(0),
                            [](qint64 sum, const UploadedFileResult& file) { return sum + file.fileSize; }),
        .retentionDays = retentionDays,
    };
    for (const Transfer& transfer : listedBefore)
        request.listedBefore.insert(transfer.id);
    return request;
}

std::optional<Transfer> CreationRequest::madeIn(const QList<Transfer>& listed) const
{
    std::optional<Transfer> made;
    for (const Transfer& transfer : listed) {
        // Everything below the first transfer listed before is older than the request.
        if (listedBefore.contains(transfer.id))
            break;
        // The search goes on after a match: with new ids 9, 8 and 7 above a known 6, where 9 and 7
        // fit, 7 replaces 9 and is returned as the oldest.
        if (transfer.title == title && transfer.filesCount == filesCount && transfer.totalSize == totalSize &&
            transfer.retentionDays == retentionDays)
            made = transfer;
    }
    return made;
}

} // namespace corvex
