#pragma once

// The parts of one ChunkUploader job that its two source files share: the job in chunkuploader.cpp, the
// chunks in flight in chunkuploader_window.cpp.

#include "services/chunkuploader.h"

#include <QTimer>

namespace corvex {

// What stays the same for every chunk of one file.
struct ChunkUploader::FileJob
{
    QByteArray path;
    FileStamp preparedStamp;
    QString fileName;
    qint64 fileSize = 0;
    qint64 fileIndex = 0;
    qint64 totalFiles = 0;
    QString sessionId;
    QString fileId;
    QString fingerprint;
    qint64 totalChunks = 0;
    ProgressCallback onProgress;
    std::shared_ptr<const SourceFile> source; // open from the probe's reply on
};

// The chunks of one file still to start, and how the window ends: with the first error of any child.
struct ChunkUploader::Window
{
    QList<qint64> pending;
    qsizetype next = 0;
    std::exception_ptr firstError;
    QList<QTimer*> retryWaits; // cut short once the window has failed

    bool failed() const { return bool(firstError); }
};

// Carried by each chunk request in place of a task description: what its body progress belongs to.
struct ChunkUploader::RequestContext
{
    QString requestToken;
    qint64 chunkIndex = 0;
    qint64 chunkSize = 0;
    qint64 fileIndex = 0;
    qint64 totalFiles = 0;
    QString fileName;
};

} // namespace corvex
