#include "idlememory.h"

#include <QFile>
#include <QList>
#include <QLoggingCategory>

#include <cctype>

#include <malloc.h>
#include <sys/mman.h>

namespace corvex {

Q_LOGGING_CATEGORY(lcIdleMemory, "corvex.idlememory")

namespace {

struct Mapping
{
    quintptr start = 0;
    quintptr end = 0;
    bool isCleanFile = false;
    qint64 residentBytes = 0;
};

// A header line of /proc/self/smaps: "start-end perms offset dev inode [path]".
Mapping mappingOf(const QByteArray& header)
{
    const QList<QByteArray> fields = header.simplified().split(' ');
    Mapping mapping;
    if (fields.size() < 6)
        return mapping;
    const QList<QByteArray> range = fields[0].split('-');
    const QByteArray& permissions = fields[1];
    bool startOk = false;
    bool endOk = false;
    mapping.start = range.value(0).toULongLong(&startOk, 16);
    mapping.end = range.value(1).toULongLong(&endOk, 16);
    // Read-only and backed by a file: its pages can only hold what the file holds, unless they were
    // written before the mapping was made read-only, which its "Anonymous" count tells.
    mapping.isCleanFile = startOk && endOk && permissions.size() == 4 && permissions[0] == 'r' &&
                          permissions[1] == '-' && fields[4] != "0" && fields[5].startsWith('/') &&
                          !fields[5].startsWith("/dev/");
    return mapping;
}

qint64 kilobytesOf(const QByteArray& line)
{
    return line.mid(line.indexOf(':') + 1).simplified().split(' ').value(0).toLongLong() * 1024;
}

// The file mappings whose resident pages are all copies of their file.
QList<Mapping> cleanFileMappings()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        qCWarning(lcIdleMemory) << "cannot read the process's mappings:" << smaps.errorString();
        return {};
    }
    QList<Mapping> clean;
    Mapping current;
    const auto keepCurrent = [&] {
        if (current.isCleanFile && current.residentBytes > 0)
            clean.append(current);
    };
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // Field lines start with a capitalised name; headers with the address range.
        if (!std::isupper(static_cast<unsigned char>(line[0]))) {
            keepCurrent();
            current = mappingOf(line);
        } else if (line.startsWith("Rss:")) {
            current.residentBytes = kilobytesOf(line);
        } else if (line.startsWith("Anonymous:") && kilobytesOf(line) > 0) {
            current.isCleanFile = false;
        }
    }
    keepCurrent();
    return clean;
}

} // namespace

qint64 IdleMemory::giveBack()
{
    malloc_trim(0);
    qint64 mappedBytes = 0;
    for (const Mapping& mapping : cleanFileMappings()) {
        // Dropping a clean page of a file mapping loses nothing: the next touch reads it from the file.
        if (madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) == 0)
            mappedBytes += mapping.residentBytes;
    }
    qCDebug(lcIdleMemory, "gave back the free heap and %.1f MiB of mapped pages",
            double(mappedBytes) / (1 << 20));
    return mappedBytes;
}

} // namespace corvex
