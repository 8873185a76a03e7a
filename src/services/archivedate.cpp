/*
 * Gives an archive file a modification time computed from its own entries. One pass in index order
 * collects the newest entry time and feeds a SHA-256 digest; the archive is then closed and the
 * file is stamped with both. Entry order counts, since the digest runs over the entries in
 * sequence.
 */
#include "archivedate.h"

#include "services/folderarchivererror.h"
#include "services/ziptime.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace corvex {

namespace {

// An entry's modification time from its extended timestamp, which every entry of ours has.
qint64 modifiedSeconds(zip_t* archive, zip_uint64_t index)
{
    // The field is a flag byte, then signed little-endian seconds: 01 10 0E 00 00 gives 3600.
    // Without a five-byte field the result is the earliest time, which cannot raise the newest.
    zip_uint16_t length = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(archive, index, ZipTime::extendedTimestampId, 0,
                                                              &length, ZIP_FL_CENTRAL);
    return field && length == 5 ? qFromLittleEndian<qint32>(field + 1) : ZipTime::earliest;
}

} // namespace

void ArchiveDate::apply(const QByteArray& archivePath)
{
    int error = 0;
    zip_t* archive = zip_open(archivePath.constData(), ZIP_RDONLY, &error);
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        const QString message = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        throw FolderArchiverError::zipCreationFailed(message);
    }
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // Also the result for an archive without entries.
    qint64 newest = ZipTime::earliest;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = zip_uint64_t(i);
        zip_stat_t stat;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 ||
            zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
            // Copied before the discard, which frees the archive that owns the text.
            const QString message = QString::fromUtf8(zip_strerror(archive));
            zip_discard(archive);
            throw FolderArchiverError::zipCreationFailed(message);
        }
        const qint64 modified = modifiedSeconds(archive, index);
        newest = std::max(newest, modified);
        // NUL ends the name: no name holds one.
        digest.addData(QByteArrayView(stat.name, qsizetype(qstrlen(stat.name)) + 1));
        // Each value goes in as eight little-endian bytes, so the digest is the same on any
        // machine. Changing the set or its order would give unchanged folders a new time.
        const quint64 fields[] = {stat.size,        stat.comp_size, stat.crc,
                                  stat.comp_method, attributes,     quint64(modified)};
        for (const quint64 field : fields) {
            const quint64 littleEndian = qToLittleEndian(field);
            digest.addData(QByteArrayView(reinterpret_cast<const char*>(&littleEndian), sizeof littleEndian));
        }
    }
    zip_discard(archive);

    const quint64 hash = qFromLittleEndian<quint64>(digest.result().constData());
    // The remainder is 0 to 999, so a hash ending in 437 adds 437,000,000 ns and never spills into
    // the seconds.
    const timespec time{.tv_sec = time_t(newest), .tv_nsec = long(hash % 1000) * 1000000};
    const timespec times[2] = {time, time};
    if (::utimensat(AT_FDCWD, archivePath.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw FolderArchiverError::zipCreationFailed(
            FolderArchiverError::describe(QString::fromUtf8(archivePath), errno));
}

} // namespace corvex
