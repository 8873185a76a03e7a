/*
 * Feeds folder items into a new libzip archive. add() registers an entry with its source,
 * compression and attributes; libzip reads the file contents in close(), so the files must still
 * be in place then. Once the archive is open, a libzip error becomes an exception through fail().
 * The handle stays set until close() succeeds, and the destructor discards whatever was not
 * written.
 */
#include "zipwriter.h"

#include "services/compressionchoice.h"
#include "services/folderarchivererror.h"
#include "services/folderwalk.h"
#include "services/ziptime.h"

#include <zip.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace corvex {

ZipWriter::ZipWriter(const QByteArray& archivePath)
{
    int error = 0;
    // ZIP_EXCL makes an existing file an error instead of opening it for changes.
    m_zip = zip_open(archivePath.constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!m_zip) {
        // There is no archive handle to ask for the message yet, so it is made from the error
        // code.
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        const QString message = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        throw FolderArchiverError::zipCreationFailed(message);
    }
}

ZipWriter::~ZipWriter()
{
    if (m_zip)
        zip_discard(m_zip);
}

void ZipWriter::add(const FolderItem& item)
{
    switch (item.kind) {
    case FolderItem::Kind::folder: {
        const QString entry = item.entryName + u'/';
        const qint64 index = addEntry(entry.toUtf8(), nullptr);
        setAttributes(index, S_IFDIR, item);
        return;
    }
    case FolderItem::Kind::file: {
        // The two zeros ask for the whole file from its start.
        zip_source_t* source = zip_source_file(m_zip, item.path.constData(), 0, 0);
        if (!source)
            fail();
        const qint64 index = addEntry(item.entryName.toUtf8(), source);
        const bool store = CompressionChoice::shouldStore(item.entryName, item.path, item.size);
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     store ? 0 : CompressionChoice::deflateLevel) != 0)
            fail();
        setAttributes(index, S_IFREG, item);
        return;
    }
    case FolderItem::Kind::link: {
        const QByteArray& target = item.linkTarget;
        // libzip reads the buffer in close(), when the item may be gone, so it gets a copy of its
        // own. The copy comes from malloc because the last argument of zip_source_buffer() lets
        // libzip release it with free().
        void* data = std::malloc(size_t(target.size()));
        if (!data)
            throw std::bad_alloc();
        std::memcpy(data, target.constData(), size_t(target.size()));
        zip_source_t* source = zip_source_buffer(m_zip, data, zip_uint64_t(target.size()), 1);
        if (!source) {
            std::free(data);
            fail();
        }
        const qint64 index = addEntry(item.entryName.toUtf8(), source);
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0)
            fail();
        setAttributes(index, S_IFLNK, item);
        return;
    }
    }
}

void ZipWriter::close()
{
    // A failed zip_close() leaves the handle valid: fail() still reads its error, and the
    // destructor discards it.
    if (zip_close(m_zip) != 0)
        fail();
    m_zip = nullptr;
}

void ZipWriter::fail() const
{
    throw FolderArchiverError::zipCreationFailed(QString::fromUtf8(zip_strerror(m_zip)));
}

// Adds an entry with the source's bytes, or a folder entry when there is no source; the archive owns the
// source from here, whatever happens.
qint64 ZipWriter::addEntry(const QByteArray& entryName, zip_source_t* source)
{
    // Names that differ only in bytes that are not UTF-8 are shown alike; one would hide the other.
    if (zip_name_locate(m_zip, entryName.constData(), ZIP_FL_ENC_RAW) >= 0) {
        // For a folder entry this is null, which zip_source_free() accepts.
        zip_source_free(source);
        QByteArray shown = entryName;
        if (shown.endsWith('/'))
            shown.chop(1);
        throw FolderArchiverError::zipCreationFailed(
            FolderArchiverError::describe(QString::fromUtf8(shown), EEXIST));
    }
    const zip_int64_t index = source ? zip_file_add(m_zip, entryName.constData(), source, ZIP_FL_ENC_UTF_8)
                                     : zip_dir_add(m_zip, entryName.constData(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // zip_file_add() takes over the source only when it succeeds.
        zip_source_free(source);
        fail();
    }
    return index;
}

void ZipWriter::setAttributes(qint64 index, mode_t type, const FolderItem& item)
{
    const ZipTime time(item.modifiedSeconds);
    const QByteArray timestamp = time.extendedTimestamp();
    // Unix keeps the mode in the upper 16 bits of the external attributes: a file with permissions
    // 0644 gives 0100644 << 16.
    const zip_uint32_t mode = type | item.permissions;
    if (zip_file_set_external_attributes(m_zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
        zip_file_set_dostime(m_zip, zip_uint64_t(index), time.dosTime(), time.dosDate(), 0) != 0 ||
        zip_file_extra_field_set(m_zip, zip_uint64_t(index), ZipTime::extendedTimestampId,
                                 ZIP_EXTRA_FIELD_NEW,
                                 reinterpret_cast<const zip_uint8_t*>(timestamp.constData()),
                                 zip_uint16_t(timestamp.size()), ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0)
        fail();
}

} // namespace corvex
