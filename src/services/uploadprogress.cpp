/*
 * Counts a job's bytes in three parts: finished files, finished chunks of the current file, and
 * chunks in flight. resetJob() starts a job and prepareFile() each file; a chunk then moves from
 * in flight to finished, and markFileCompleted() replaces the chunks with the file's size.
 * sample() adds up the parts and updates the speed, and snapshot() turns its figures into what is
 * displayed.
 */
#include "uploadprogress.h"

#include <algorithm>

namespace corvex {
namespace {

constexpr std::chrono::milliseconds sampleInterval(350);
constexpr double smoothing = 0.35; // weight of the newest sample

} // namespace

void UploadProgressCounter::resetJob(qint64 totalBytes, Clock::time_point now)
{
    m_chunkSentBytes.clear();
    m_completedChunksBytes = 0;
    m_completedFilesBytes = 0;
    m_totalJobBytes = std::max<qint64>(totalBytes, 1);
    m_lastSampleTime = now;
    m_lastSampleBytes = 0;
    m_smoothedSpeed = 0;
}

void UploadProgressCounter::prepareFile(qint64 resumedBytes, Clock::time_point now)
{
    m_chunkSentBytes.clear();
    m_completedChunksBytes = resumedBytes;
    m_lastSampleTime = now;
    // Starts the next speed sample above the resumed bytes, which were sent earlier and would
    // otherwise show as a burst.
    m_lastSampleBytes = resumedBytes + m_completedFilesBytes;
}

void UploadProgressCounter::startChunk(qint64 chunkIndex)
{
    m_chunkSentBytes.insert(chunkIndex, 0);
}

void UploadProgressCounter::chunkBodyProgress(qint64 chunkIndex, qint64 chunkSize, qint64 bytesSent,
                                              qint64 bytesExpected)
{
    // Scales the request body's progress to the chunk, as the two sizes may differ: 600 of 1200
    // body bytes for a chunk of 1000 count as 500.
    const auto estimate =
        qint64(double(chunkSize) * (double(bytesSent) / double(std::max<qint64>(bytesExpected, 1))));
    m_chunkSentBytes.insert(chunkIndex, std::min(chunkSize, estimate));
}

void UploadProgressCounter::markChunkCompleted(qint64 chunkIndex, qint64 byteCount)
{
    m_chunkSentBytes.remove(chunkIndex);
    m_completedChunksBytes += byteCount;
}

void UploadProgressCounter::clearInFlightChunk(qint64 chunkIndex)
{
    m_chunkSentBytes.remove(chunkIndex);
}

void UploadProgressCounter::markFileCompleted(qint64 fileSize)
{
    m_completedFilesBytes += fileSize;
    m_completedChunksBytes = 0;
    m_chunkSentBytes.clear();
}

UploadProgressCounter::Figures UploadProgressCounter::sample(Clock::time_point now)
{
    qint64 inFlight = 0;
    for (const qint64 sent : std::as_const(m_chunkSentBytes))
        inFlight += sent;
    const qint64 uploaded =
        std::min(m_completedFilesBytes + m_completedChunksBytes + inFlight, m_totalJobBytes);

    const double elapsed = std::chrono::duration<double>(now - m_lastSampleTime).count();
    // A call that comes sooner keeps the old speed and baseline, so its bytes count in the next
    // sample.
    if (now - m_lastSampleTime >= sampleInterval) {
        // The sum falls when clearInFlightChunk() drops a chunk's bytes; the speed then counts as
        // 0, not negative.
        const double instant = double(std::max<qint64>(uploaded - m_lastSampleBytes, 0)) / elapsed;
        // From 1000 bytes per second, an instant speed of 2000 gives 0.35 * 2000 + 0.65 * 1000 =
        // 1350. With no speed yet, the instant one is taken whole.
        m_smoothedSpeed =
            m_smoothedSpeed > 0 ? smoothing * instant + (1 - smoothing) * m_smoothedSpeed : instant;
        m_lastSampleTime = now;
        m_lastSampleBytes = uploaded;
    }
    return {uploaded, m_totalJobBytes, m_smoothedSpeed};
}

UploadProgressSnapshot UploadProgressCounter::snapshot(const Figures& figures, const UploadPhase& phase,
                                                       const QString& fileName, qint64 fileIndex,
                                                       qint64 totalFiles)
{
    const bool assembling = phase.kind() == UploadPhase::Kind::Assembling;
    double fraction =
        figures.total >= 1 ? std::min(double(figures.uploaded) / double(figures.total), 0.99) : 0;
    // Assembling shows at least 0.96: 0.5 is raised to it, while 0.99 stays.
    if (assembling)
        fraction = std::max(fraction, 0.96);
    return {
        .phase = phase,
        .currentFileName = fileName,
        .currentFileIndex = fileIndex,
        .totalFiles = totalFiles,
        .bytesUploaded = figures.uploaded,
        .totalBytes = figures.total,
        .fractionCompleted = fraction,
        .speedBytesPerSecond = assembling ? 0 : figures.speed,
        .canRetry = false,
    };
}

} // namespace corvex
