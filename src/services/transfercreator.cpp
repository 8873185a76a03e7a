/*
 * Fetches the listed transfers first, then either returns the one an unanswered request already
 * made or announces a new request through the callback and sends it. The one list serves both
 * ends: it is searched for the earlier request's transfer, and it goes into the new request's
 * record as what was there before.
 */
#include "transfercreator.h"

#include "services/apiclient.h"

#include <QLoggingCategory>

namespace corvex {

Q_LOGGING_CATEGORY(lcCreator, "corvex.creation", QtWarningMsg)

TransferCreator::TransferCreator(APIClient& apiClient, const APICallAborter* aborter)
    : m_apiClient(apiClient), m_aborter(aborter)
{}

QCoro::Task<Transfer> TransferCreator::create(TransferOrder order, std::optional<CreationRequest> unanswered,
                                              StartingCallback onStarting)
{
    // Read before every creation: what is listed now cannot be the transfer the request makes.
    const QList<Transfer> listed = co_await m_apiClient.fetchTransfers(order.token, listLimit, m_aborter);
    if (unanswered) {
        if (std::optional<Transfer> made = unanswered->madeIn(listed)) {
            qCDebug(lcCreator) << "the unanswered creation made transfer" << made->id;
            co_return *made;
        }
        qCDebug(lcCreator) << "the unanswered creation made no transfer; it goes again";
    }
    // Has to run before the call below: if the answer never arrives, this record is what a later
    // create() searches with.
    onStarting(CreationRequest::of(order.files, order.title, order.retentionDays, listed));
    co_return co_await m_apiClient.createDesktopTransfer(order.token, order.sessionId, order.files,
                                                         order.title, order.retentionDays,
                                                         order.sendEmailReceipt, m_aborter);
}

} // namespace corvex
