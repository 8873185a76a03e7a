#pragma once

#include <QByteArray>

namespace corvex {

// The time a folder's archive file is given, read from the archive alone so that the same folder archived
// again gets the same time, and with it the same fingerprint: its whole seconds are the newest entry's
// time, and its milliseconds a digest of every entry's name, attributes, times, sizes and CRC-32. A folder
// changed without moving the newest time or the archive's size (a file rewritten with its time set back,
// permissions changed) still gives another fingerprint, but for one chance in a thousand, so a resumed
// upload does not put chunks of two versions of the archive together.
class ArchiveDate
{
public:
    // Dates the closed archive at `archivePath`. Throws FolderArchiverError (zipCreationFailed).
    static void apply(const QByteArray& archivePath);
};

} // namespace corvex
