#pragma once

#include "services/creationrequest.h"

#include <QCoroTask>

#include <functional>

namespace corvex {

class APICallAborter;
class APIClient;

// What a job's transfer is made of.
struct TransferOrder
{
    QString token{};
    QString sessionId{};
    QList<UploadedFileResult> files{};
    QString title{};
    qint64 retentionDays = 0;
    bool sendEmailReceipt = false;
};

// Makes a job's transfer once, although the creation request is not safe to send twice: a request recorded
// and never answered is looked for in the service's list before another goes out (see CreationRequest).
class TransferCreator
{
public:
    // Called with the request to record before it goes out.
    using StartingCallback = std::function<void(const CreationRequest&)>;

    // How far back the list is read: the transfer made is new, so it is among the first.
    static constexpr int listLimit = 20;

    // The aborter, if given, ends the calls when the user cancels.
    explicit TransferCreator(APIClient& apiClient, const APICallAborter* aborter = nullptr);

    // The transfer `unanswered` made, when the list shows it; otherwise a new one.
    QCoro::Task<Transfer> create(TransferOrder order, std::optional<CreationRequest> unanswered,
                                 StartingCallback onStarting);

private:
    APIClient& m_apiClient;
    const APICallAborter* m_aborter;
};

} // namespace corvex
