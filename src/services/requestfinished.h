#pragma once

#include "services/chunktransfer.h"

#include <coroutine>

namespace corvex {

// Waits for a chunk request to finish and resumes from the event loop, never from inside the signal: an
// abort() in cancel() then cannot run the rest of a chunk (and, through it, the end of the job) while
// cancel() is still walking its list of requests.
class RequestFinished
{
public:
    explicit RequestFinished(ChunkTransfer* transfer) : m_transfer(transfer) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        const auto resume = [waiting] { waiting.resume(); };
        if (m_transfer->outcome() != ChunkTransfer::Outcome::Running) {
            QMetaObject::invokeMethod(m_transfer, resume, Qt::QueuedConnection);
        } else {
            QObject::connect(m_transfer, &ChunkTransfer::finished, m_transfer, resume,
                             Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
    }
    void await_resume() const noexcept {}

private:
    ChunkTransfer* m_transfer;
};

} // namespace corvex
