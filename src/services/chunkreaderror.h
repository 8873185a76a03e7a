#pragma once

#include <QString>

#include <stdexcept>

namespace corvex {

// A chunk that could not be read from its file, retried like any other failed chunk; or a file that could
// not be opened, or that changed during its upload, which fails the job at once.
class ChunkReadError : public std::runtime_error
{
public:
    explicit ChunkReadError(const QString& description);
    // The file is no longer the version that preparation saw.
    static ChunkReadError changed(const QString& fileName);
    QString errorDescription() const { return QString::fromUtf8(what()); }
};

} // namespace corvex
