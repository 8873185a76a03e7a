#pragma once

#include <QByteArray>
#include <QDateTime>

#include <optional>

struct stat;

namespace corvex {

// Which file, in which version: the identity of a file (device and inode) with its size and modification
// time to the nanosecond. Writing to the file, or putting another file in its place, gives another stamp;
// only a change that keeps size and time exactly goes unnoticed.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;     // since 1970-01-01 00:00 UTC
    qint64 modifiedNanoseconds = 0; // 0 to 999,999,999, added to the seconds

    static FileStamp of(const struct stat& status);
    // The stamp of an open file, or of the file a path leads to; none when the system refuses.
    static std::optional<FileStamp> ofDescriptor(int fd);
    static std::optional<FileStamp> ofPath(const QByteArray& path);

    // The modification time in milliseconds, rounded to the nearest, halves away from zero: the time that
    // names this version of the file to the service.
    qint64 modifiedMilliseconds() const;
    QDateTime modificationDate() const;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

} // namespace corvex
