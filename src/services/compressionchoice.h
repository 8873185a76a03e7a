#pragma once

#include <QByteArray>
#include <QString>

namespace corvex {

// Whether a file is deflated or stored as it is, from its name and samples of its bytes alone, so that the
// same file is always written the same way.
class CompressionChoice
{
public:
    // Deflate level for compressible files, measured by bench/zip (--levels) on 256 MiB of C/C++ headers:
    // level 1 gave 0.248 of the input at 81 MB/s, level 3 0.232 at 71 MB/s, level 6 (zip's default) 0.210
    // at 40 MB/s, level 9 0.209 at 27 MB/s. Level 3 writes text a tenth larger than level 6 in a bit more
    // than half the time; above 6 nothing more is gained.
    static constexpr int deflateLevel = 3;

    // True when deflating the file would gain nothing: its name says it is compressed already, or its
    // bytes look so.
    static bool shouldStore(const QString& entryName, const QByteArray& path, qint64 size);

private:
    static bool looksIncompressible(const QByteArray& path, qint64 size);
};

} // namespace corvex
