#pragma once

#include "services/chunkuploader.h"
#include "services/folderarchiver.h"

#include <QCoroTask>
#include <QFile>
#include <QRandomGenerator>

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

// Writes `size` bytes that do not compress, the same for the same size, to `path`, and prepares the file.
inline PreparedUploadItem writeUploadItem(const QString& path, qint64 size)
{
    QByteArray data(size, '\0');
    QRandomGenerator(quint32(size)).fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != size)
        qFatal("cannot write the test file");
    file.close();
    return FolderArchiver::prepareItems({QUrl::fromLocalFile(path)}).first();
}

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
