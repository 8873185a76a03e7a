#pragma once

#include "models/transfer.h"
#include "models/uploadedfileresult.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace corvex {

// A job's transfer creation, recorded before the request goes out. Sent twice, the request makes two
// transfers; so if the app ends or the network goes before its answer is read, the job looks for the transfer
// in the service's list first. The list names no upload session or file, so the transfer is told apart by
// what it shows of it, and by being new: none of the transfers listed just before the request went out.
struct CreationRequest
{
    QString title{};
    qint64 filesCount = 0;
    qint64 totalSize = 0;
    qint64 retentionDays = 0;
    QSet<qint64> listedBefore{};

    friend bool operator==(const CreationRequest&, const CreationRequest&) = default;

    static CreationRequest of(const QList<UploadedFileResult>& files, const QString& title,
                              qint64 retentionDays, const QList<Transfer>& listedBefore);

    // The transfer this request made, when `listed` (newest first, as the service lists them) shows it: one
    // of these files, title and retention, listed above every transfer that was there before the request.
    // Only another request of the same account for the same files and title, made between that list and
    // this one, looks the same; of several such, the oldest is taken, since this request went out first.
    std::optional<Transfer> madeIn(const QList<Transfer>& listed) const;
};

} // namespace corvex
