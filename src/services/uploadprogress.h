#pragma once

#include "models/uploadstate.h"

#include <QHash>

#include <chrono>

namespace corvex {

// The counters behind the progress of one upload job: completed work counted exactly, chunks in flight
// counted from their request's body progress, and a smoothed speed sampled at most every 0.35 s.
// Not thread-safe: ChunkUploader calls it under its own lock, which also guards its task registry.
class UploadProgressCounter
{
public:
    using Clock = std::chrono::steady_clock;

    struct Figures
    {
        qint64 uploaded = 0;
        qint64 total = 0;
        double speed = 0;
    };

    // Start of a job: everything cleared, the total at least 1.
    void resetJob(qint64 totalBytes, Clock::time_point now);
    // After a file's probe. Bytes the service already had never count towards the speed.
    void prepareFile(qint64 resumedBytes, Clock::time_point now);

    // A chunk request was registered: it has sent nothing yet.
    void startChunk(qint64 chunkIndex);
    // Body progress of a chunk request, scaled from the request's size to the chunk's data size.
    void chunkBodyProgress(qint64 chunkIndex, qint64 chunkSize, qint64 bytesSent, qint64 bytesExpected);
    void markChunkCompleted(qint64 chunkIndex, qint64 byteCount);
    // A failed attempt: a retry counts the chunk from 0 again.
    void clearInFlightChunk(qint64 chunkIndex);
    void markFileCompleted(qint64 fileSize);

    // The job-wide figures; takes a speed sample when the last one is at least 0.35 s old.
    Figures sample(Clock::time_point now);

    // The snapshot for the figures: the fraction stops at 0.99 (completion is announced by whoever
    // finishes the job), and the assembling phase shows at least 0.96 and no speed.
    static UploadProgressSnapshot snapshot(const Figures& figures, const UploadPhase& phase,
                                           const QString& fileName, qint64 fileIndex, qint64 totalFiles);

private:
    qint64 m_totalJobBytes = 1;
    qint64 m_completedFilesBytes = 0;
    qint64 m_completedChunksBytes = 0;
    QHash<qint64, qint64> m_chunkSentBytes;
    Clock::time_point m_lastSampleTime;
    qint64 m_lastSampleBytes = 0;
    double m_smoothedSpeed = 0;
};

} // namespace corvex
