/*
 * Turns the outcome of a chunk request into a plain return or an exception. The switch throws for
 * every outcome but a whole reply, which is then judged by its status, so that only 200 to 299
 * returns.
 */
#include "chunkreply.h"

#include "services/apierror.h"
#include "services/cancelled.h"
#include "services/chunkprotocol.h"
#include "services/chunkreaderror.h"
#include "services/chunktransfer.h"

#include <QCoreApplication>

namespace corvex {

void throwUnlessStored(const ChunkTransfer& transfer, const QString& fileName)
{
    switch (transfer.outcome()) {
    case ChunkTransfer::Outcome::Aborted:
        throw Cancelled(); // only cancel() aborts
    case ChunkTransfer::Outcome::TimedOut:
        throw APIError::requestTimedOut();
    case ChunkTransfer::Outcome::TransportFailure:
    // A transfer still running ends up here as well, so it cannot pass for a stored chunk.
    case ChunkTransfer::Outcome::Running:
        throw APIError::networkError(transfer.errorString(), transfer.serviceUnreachable());
    case ChunkTransfer::Outcome::InvalidResponse:
        // Status 0 stands for a reply from which no HTTP status could be taken.
        throw APIError::serverError(0, QStringLiteral("Invalid HTTP response"));
    case ChunkTransfer::Outcome::ReplyTooLarge:
        throw APIError::serverError(
            transfer.statusCode(),
            QCoreApplication::translate("ChunkUploader",
                                        "The service's reply to a chunk is larger than %1 KiB.")
                .arg(ChunkTransfer::maxReplyBodyBytes / 1024));
    case ChunkTransfer::Outcome::FileShrank:
        // Sending the short chunk would assemble a corrupt file.
        throw ChunkReadError::changed(fileName);
    case ChunkTransfer::Outcome::FileUnreadable:
        // The transfer supplies the system's message for this case; for a shrunken file it
        // supplies none, hence the message made from the file name above.
        throw ChunkReadError(transfer.errorString());
    case ChunkTransfer::Outcome::Replied:
        break;
    }
    // Redirects are failures too: a chunk goes to the service's own endpoint or nowhere.
    if (transfer.statusCode() < 200 || transfer.statusCode() > 299)
        throw chunkprotocol::statusError(transfer.statusCode(), transfer.replyBody());
}

} // namespace corvex
