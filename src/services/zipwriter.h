#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

struct zip;
struct zip_source;

namespace corvex {

struct FolderItem;

// Writes one ZIP archive of folder items, byte for byte the same for the same items: every entry's bytes,
// times and attributes come from the item alone (see ZipTime), entries are written in the order they are
// added, and nothing of the clock, the time zone or the umask gets in. ZIP64 records are written by libzip
// wherever a size, offset or entry count needs them. Entries are named in UTF-8. Throws FolderArchiverError
// (zipCreationFailed); an archive not closed is discarded.
class ZipWriter
{
public:
    explicit ZipWriter(const QByteArray& archivePath);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A folder becomes an entry of its own, so that an empty one survives. Files keep their permission
    // bits; links are stored as links.
    void add(const FolderItem& item);

    // Writes the archive out (see ArchiveDate for the time the file is given).
    void close();

private:
    [[noreturn]] void fail() const;
    qint64 addEntry(const QByteArray& entryName, zip_source* source);
    void setAttributes(qint64 index, mode_t type, const FolderItem& item);

    zip* m_zip = nullptr;
};

} // namespace corvex
