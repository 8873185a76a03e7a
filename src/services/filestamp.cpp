#include "filestamp.h"

#include <sys/stat.h>

namespace corvex {

FileStamp FileStamp::of(const struct stat& status)
{
    return {
        .device = quint64(status.st_dev),
        .inode = quint64(status.st_ino),
        .size = qint64(status.st_size),
        .modifiedSeconds = qint64(status.st_mtim.tv_sec),
        .modifiedNanoseconds = qint64(status.st_mtim.tv_nsec),
    };
}

std::optional<FileStamp> FileStamp::ofDescriptor(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return of(status);
}

std::optional<FileStamp> FileStamp::ofPath(const QByteArray& path)
{
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        return std::nullopt;
    return of(status);
}

qint64 FileStamp::modifiedMilliseconds() const
{
    // The time is seconds + nanoseconds with the nanoseconds never negative, so below 0 the whole
    // milliseconds are the next lower ones: -0.0004 s is -1 ms + 0.6 ms.
    const qint64 whole = modifiedSeconds * 1000 + modifiedNanoseconds / 1000000;
    const qint64 rest = modifiedNanoseconds % 1000000; // of a millisecond, in nanoseconds
    if (whole >= 0)
        return rest >= 500000 ? whole + 1 : whole;
    // Halves of negative times go down, away from zero.
    return rest > 500000 ? whole + 1 : whole;
}

QDateTime FileStamp::modificationDate() const
{
    return QDateTime::fromMSecsSinceEpoch(modifiedMilliseconds());
}

} // namespace corvex
