#pragma once

#include "services/chunkuploader.h"

#include <QCoroTask>

#include <exception>
#include <optional>

namespace corvex::test {

// How an upload job ended: its results, or the exception it threw.
struct JobOutcome
{
    QList<UploadedFileResult> results;
    std::exception_ptr error;

    // The exception, when the job threw one of type E.
    template <typename E> std::optional<E> failure() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E& caught) {
            return caught;
        } catch (...) {
        }
        return std::nullopt;
    }
};

// Runs one job and keeps how it ended, so that a test checks a failure as plainly as a result.
inline QCoro::Task<JobOutcome> runJob(ChunkUploader* uploader, QList<PreparedUploadItem> items,
                                      QString sessionId, ChunkUploader::ProgressCallback onProgress = {})
{
    JobOutcome outcome;
    try {
        outcome.results = co_await uploader->upload(items, sessionId, onProgress);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace corvex::test
