/*
 * Receives large files as numbered chunks on disk and joins them into finished files, with
 * database rows tracking both. The form fields become a checked geometry first; storing then
 * writes each chunk to a temporary file and renames it under the directory of its upload row, a
 * probe reports which chunks are already there, and assembly checks them all, concatenates them
 * and swaps the upload row for a file row. The store's mutex keeps these directory changes apart.
 * Where both locks are needed, the mutex is taken before the database lock, and new code must keep
 * that order.
 */
#include "chunkstore.h"

#include "database.h"
#include "httperror.h"
#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>

namespace corvex::localservice {

namespace fs = std::filesystem;

namespace {

// Far above any plan's limit; keeps the chunk count and the arithmetic small.
constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 40;
// This is also the size by which detectMimeType recognises a head that was cut from a longer file,
// so reading and detection must share it.
constexpr std::size_t kMimeHeadBytes = 4096;

// Closes a descriptor on every path out.
class Descriptor
{
public:
    // Accepts the -1 of a failed open too; callers test get() before use, and the destructor skips
    // negative values.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice, and by then the number could belong to another
    // file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // For written files: close can report a write error that write itself did not, which the
    // destructor would swallow. The member is cleared first, so the destructor does not close
    // again even when this close fails.
    bool closeChecked()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// One write may take only part of the data, so the loop advances by what was accepted until
// nothing is left. An interrupted call is repeated with the same range; any other error throws and
// leaves a partial file for the caller to remove.
void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("cannot write a stored file");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Appends the whole of `in` to `out`, in the kernel where it can.
std::int64_t appendFile(int in, int out)
{
    std::int64_t total = 0;
    for (;;) {
        // Null offsets make the call use and advance both descriptors' own positions, so repeated
        // calls continue where the last one ended. Each call moves at most 1 GiB, and 0 means the
        // end of the input.
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0) {
            total += copied;
            continue;
        }
        if (copied == 0)
            return total;
        if (errno == EINTR)
            continue;
        // These errors mean that the kernel cannot do this copy for this pair of files, not that
        // the data is bad, so they lead to the plain read and write loop. Others, such as a full
        // disk, are final.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            throw std::runtime_error("cannot copy a chunk");
        break;
    }
    // The fallback needs no seek: the positions and `total` already cover whatever the kernel
    // copied before it gave up.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("cannot read a chunk");
        if (got == 0)
            return total;
        writeAll(out, buffer.data(), static_cast<std::size_t>(got));
        total += got;
    }
}

// Only absence is an error; an empty value is returned for the caller to judge. The reference
// points into `fields` and lives no longer than that map's entry.
const std::string& requiredField(const FieldMap& fields, const std::string& name)
{
    const auto found = fields.find(name);
    if (found == fields.end())
        throw HttpError(400, "missing field \"" + name + "\"");
    return found->second;
}

// Lists at most ten indexes, to keep the error short for a huge upload: with 0 to 11 missing, the
// text ends in "8, 9 and 2 more".
std::string describeMissing(const std::vector<std::int64_t>& missing)
{
    std::string text;
    for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
        text += (i ? ", " : "") + std::to_string(missing[i]);
    if (missing.size() > 10)
        text += " and " + std::to_string(missing.size() - 10) + " more";
    return text;
}

} // namespace

// Every chunk is full except possibly the last. For 25,000,000 bytes, chunks 0 and 1 hold
// 10,485,760 each and chunk 2 holds 25,000,000 - 20,971,520 = 4,028,480. The index must lie in 0
// to totalChunks - 1; beyond that the result can be negative.
std::int64_t UploadGeometry::chunkLength(std::int64_t index) const
{
    return std::min(kChunkSize, fileSize - index * kChunkSize);
}

UploadGeometry UploadGeometry::fromFields(const FieldMap& fields)
{
    UploadGeometry upload;
    upload.fingerprint = requiredField(fields, "file_fingerprint");
    if (upload.fingerprint.size() != 32 ||
        !std::all_of(upload.fingerprint.begin(), upload.fingerprint.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        throw HttpError(400, "\"file_fingerprint\" must be 32 lower-case hexadecimal digits");
    // The size is bounded before the chunk count is derived from it, so the rounding below cannot
    // overflow.
    const auto size = parseDecimal(requiredField(fields, "file_size"));
    if (!size || *size < 0 || *size > kMaxFileSize)
        throw HttpError(400, "\"file_size\" must be a whole number of bytes from 0 to " +
                                 std::to_string(kMaxFileSize));
    upload.fileSize = *size;
    const auto total = parseDecimal(requiredField(fields, "total_chunks"));
    // Rounds up: 25,000,000 bytes give 35,485,759 / 10,485,760 = 3 chunks. An empty file still
    // counts as one chunk, of length 0, so it goes through the same store and assemble steps as
    // any other.
    const std::int64_t expected = upload.fileSize == 0 ? 1 : (upload.fileSize + kChunkSize - 1) / kChunkSize;
    if (!total || *total != expected)
        throw HttpError(400, "\"total_chunks\" must be " + std::to_string(expected) + " for a file of " +
                                 std::to_string(upload.fileSize) + " bytes");
    upload.totalChunks = expected;
    return upload;
}

nlohmann::json AssembledFile::toJson() const
{
    return {{"file_id", fileId},
            {"original_name", originalName},
            {"stored_name", storedName},
            {"file_size", fileSize},
            {"mime_type", mimeType}};
}

// The three directories are siblings under one data directory because files are renamed from tmp
// into the other two, and a rename works only within one file system.
ChunkStore::ChunkStore(const fs::path& dataDir, Database& db)
    : m_chunks(dataDir / "chunks"), m_files(dataDir / "files"), m_tmp(dataDir / "tmp"), m_db(db)
{
    for (const fs::path& dir : {m_chunks, m_files, m_tmp}) {
        fs::create_directories(dir);
        // Set on each start, since create_directories leaves the mode of an existing directory
        // alone. Only the owner gets access.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    // Left-overs of writes that a stop cut short.
    for (const auto& entry : fs::directory_iterator(m_tmp))
        fs::remove_all(entry.path());
}

// Returns the path of a complete, closed file, which the caller must then rename or remove. On
// failure nothing is left behind. O_EXCL makes a name that already exists an error instead of
// overwriting another write in progress.
fs::path ChunkStore::writeTemporary(std::string_view bytes)
{
    const fs::path path = m_tmp / randomHex(16);
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw std::runtime_error("cannot create a temporary file");
    try {
        writeAll(fd.get(), bytes.data(), bytes.size());
        if (!fd.closeChecked())
            throw std::runtime_error("cannot write a temporary file");
    } catch (...) {
        fs::remove(path);
        throw;
    }
    return path;
}

// All three values must match, so a known fingerprint with another size counts as no upload, and a
// probe for it reports no chunks. Unlike ensureUpload, this changes nothing.
std::optional<std::int64_t> ChunkStore::findUpload(const UploadGeometry& upload)
{
    auto lock = m_db.lock();
    Statement find =
        m_db.prepare("SELECT id FROM uploads WHERE fingerprint = ? AND file_size = ? AND total_chunks = ?");
    find.bind(1, upload.fingerprint).bind(2, upload.fileSize).bind(3, upload.totalChunks);
    if (!find.step())
        return std::nullopt;
    return find.integer(0);
}

std::int64_t ChunkStore::ensureUpload(const UploadGeometry& upload)
{
    auto lock = m_db.lock();
    Statement find = m_db.prepare("SELECT id, file_size, total_chunks FROM uploads WHERE fingerprint = ?");
    if (find.bind(1, upload.fingerprint).step()) {
        const std::int64_t id = find.integer(0);
        if (find.integer(1) != upload.fileSize || find.integer(2) != upload.totalChunks) {
            // The same fingerprint with another size: what was stored cannot belong to this file.
            fs::remove_all(chunkDir(id));
            // The row keeps its id, and with it the chunk directory. The old chunks go first: if
            // removing them throws, the row still describes what is on disk.
            m_db.prepare("UPDATE uploads SET file_size = ?, total_chunks = ? WHERE id = ?")
                .bind(1, upload.fileSize)
                .bind(2, upload.totalChunks)
                .bind(3, id)
                .run();
        }
        return id;
    }
    m_db.prepare("INSERT INTO uploads (fingerprint, file_size, total_chunks, created_at) VALUES (?, ?, ?, ?)")
        .bind(1, upload.fingerprint)
        .bind(2, upload.fileSize)
        .bind(3, upload.totalChunks)
        .bind(4, nowSeconds())
        .run();
    // Read under the same lock as the insert, so another insert cannot come between and change the
    // answer.
    return m_db.lastInsertId();
}

ChunkProbe ChunkStore::probe(const UploadGeometry& upload)
{
    std::lock_guard lock(m_mutex);
    ChunkProbe probe;
    const auto id = findUpload(upload);
    if (!id)
        return probe;
    std::error_code error;
    // With the error code given, a directory that does not exist yet yields an empty loop instead
    // of an exception; that is the state between creating the row and placing the first chunk.
    for (const auto& entry : fs::directory_iterator(chunkDir(*id), error)) {
        const auto index = parseDecimal(entry.path().filename().string());
        if (!index || *index < 0 || *index >= upload.totalChunks)
            continue;
        const auto size = entry.file_size(error);
        // A chunk of the wrong length is left out, so the client is told to send it again, by the
        // same length test that assemble applies.
        if (!error && static_cast<std::int64_t>(size) == upload.chunkLength(*index)) {
            probe.existingChunks.push_back(*index);
            probe.uploadedBytes += static_cast<std::int64_t>(size);
        }
    }
    // Directory order is unspecified, while the result promises ascending indexes.
    std::sort(probe.existingChunks.begin(), probe.existingChunks.end());
    return probe;
}

// The bytes are written before the mutex is taken, so a slow disk write does not hold up probes
// and other uploads; the lock covers only the row, the directory and the rename. The index is used
// as given, so the caller must have checked its range.
void ChunkStore::store(const UploadGeometry& upload, std::int64_t index, std::string_view bytes)
{
    // Written aside first, then moved into place, so a probe never sees half a chunk.
    const fs::path temporary = writeTemporary(bytes);
    try {
        std::lock_guard lock(m_mutex);
        const fs::path dir = chunkDir(ensureUpload(upload));
        fs::create_directories(dir);
        // The rename replaces an earlier copy of the chunk in one step.
        fs::rename(temporary, dir / std::to_string(index));
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

// Runs under the mutex from the first check to the last removal, so no chunk can be replaced
// between the length check and the copy. Other store, probe and assemble calls wait meanwhile.
AssembledFile ChunkStore::assemble(const UploadGeometry& upload, const std::string& sessionId,
                                   const std::string& fileId, const std::string& originalName)
{
    std::lock_guard lock(m_mutex);
    {
        // The same request again (its answer was lost): answer the file it made.
        auto dbLock = m_db.lock();
        // A successful assembly deletes the upload row and its chunks, so without this lookup a
        // repeated request would be told that all its chunks are missing.
        Statement done =
            m_db.prepare("SELECT original_name, stored_name, file_size, mime_type FROM files WHERE "
                         "session_id = ? AND file_id = ? AND fingerprint = ? AND file_size = ?");
        done.bind(1, sessionId).bind(2, fileId).bind(3, upload.fingerprint).bind(4, upload.fileSize);
        if (done.step())
            return AssembledFile{fileId, done.text(0), done.text(1), done.integer(2), done.text(3)};
    }

    const auto id = findUpload(upload);
    std::vector<std::int64_t> missing;
    for (std::int64_t index = 0; index < upload.totalChunks; ++index) {
        std::error_code error;
        const auto size = id ? fs::file_size(chunkDir(*id) / std::to_string(index), error) : 0;
        // The test of `id` matters for an empty file: its one chunk has length 0, which equals the
        // placeholder size used when there is no upload row.
        if (!id || error || static_cast<std::int64_t>(size) != upload.chunkLength(index))
            missing.push_back(index);
    }
    if (!missing.empty())
        throw HttpError(400, "Cannot assemble: missing chunks " + describeMissing(missing) + ".");

    const fs::path temporary = m_tmp / randomHex(16);
    try {
        Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0)
            throw std::runtime_error("cannot create a stored file");
        std::int64_t total = 0;
        std::string head;
        for (std::int64_t index = 0; index < upload.totalChunks; ++index) {
            const fs::path chunk = chunkDir(*id) / std::to_string(index);
            Descriptor in(::open(chunk.c_str(), O_RDONLY | O_CLOEXEC));
            if (in.get() < 0)
                throw std::runtime_error("cannot open a chunk");
            if (index == 0) {
                head.resize(kMimeHeadBytes);
                // pread leaves the file position at 0, so appendFile below still copies the chunk
                // from its first byte. A short file gives a shorter head and a failed read an
                // empty one, which only makes type detection less exact.
                const ssize_t got = ::pread(in.get(), head.data(), head.size(), 0);
                head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            }
            total += appendFile(in.get(), out.get());
        }
        // Closed and checked before the rename, so a file whose last write failed does not reach
        // the files directory.
        if (!out.closeChecked())
            throw std::runtime_error("cannot write a stored file");
        if (total != upload.fileSize)
            throw HttpError(400, "Cannot assemble: the chunks hold " + std::to_string(total) +
                                     " bytes, not " + std::to_string(upload.fileSize) + ".");

        AssembledFile file{fileId, originalName, randomHex(16), total, detectMimeType(originalName, head)};
        // The file is in place before its row is committed, so a reader who finds the row finds
        // the file too.
        fs::rename(temporary, m_files / file.storedName);
        {
            auto dbLock = m_db.lock();
            // One transaction, so the finished file is recorded and its upload row dropped
            // together or not at all.
            m_db.transaction([&] {
                m_db.prepare(
                        "INSERT INTO files (stored_name, session_id, file_id, fingerprint, original_name, "
                        "file_size, mime_type, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                    .bind(1, file.storedName)
                    .bind(2, sessionId)
                    .bind(3, fileId)
                    .bind(4, upload.fingerprint)
                    .bind(5, originalName)
                    .bind(6, file.fileSize)
                    .bind(7, file.mimeType)
                    .bind(8, nowSeconds())
                    .run();
                m_db.prepare("DELETE FROM uploads WHERE id = ?").bind(1, *id).run();
            });
        }
        // The file is complete and recorded by now, so a failure to delete its chunks must not
        // turn the answer into an error.
        std::error_code ignored;
        fs::remove_all(chunkDir(*id), ignored);
        return file;
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

// Deletes only the file on disk; its database row is left to the caller. A file that is already
// gone is not an error.
void ChunkStore::removeStoredFile(const std::string& storedName)
{
    std::error_code ignored;
    fs::remove(m_files / storedName, ignored);
}

void ChunkStore::clear()
{
    std::lock_guard lock(m_mutex);
    // Only the contents go. The directories stay, because they are created at construction and
    // later writes expect tmp and files to exist.
    for (const fs::path& dir : {m_chunks, m_files, m_tmp}) {
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove_all(entry.path());
    }
}

// A known extension wins without a look at the content; the first bytes decide only when the name
// has no extension or one that the table lacks.
std::string detectMimeType(std::string_view originalName, std::string_view head)
{
    static const std::map<std::string, std::string, std::less<>> byExtension = {
        {"7z", "application/x-7z-compressed"},
        {"avi", "video/x-msvideo"},
        {"bmp", "image/bmp"},
        {"csv", "text/csv"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"epub", "application/epub+zip"},
        {"flac", "audio/flac"},
        {"gif", "image/gif"},
        {"gz", "application/gzip"},
        {"heic", "image/heic"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"iso", "application/x-iso9660-image"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"json", "application/json"},
        {"m4a", "audio/mp4"},
        {"md", "text/markdown"},
        {"mkv", "video/x-matroska"},
        {"mov", "video/quicktime"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ogg", "audio/ogg"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"rar", "application/vnd.rar"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"tar", "application/x-tar"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"txt", "text/plain"},
        {"wav", "audio/wav"},
        {"webm", "video/webm"},
        {"webp", "image/webp"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"xml", "application/xml"},
        {"zip", "application/zip"},
    };
    const std::size_t dot = originalName.rfind('.');
    // Takes what follows the last dot, in lower case: "a.tar.GZ" is looked up as "gz". A name
    // whose only dot comes first, such as ".pdf", has no extension here.
    if (dot != std::string_view::npos && dot > 0) {
        const auto found = byExtension.find(toLowerAscii(originalName.substr(dot + 1)));
        if (found != byExtension.end())
            return found->second;
    }
    auto startsWith = [&](std::string_view magic, std::size_t at = 0) {
        // The length is tested first, since substr throws when `at` lies beyond the end of a short
        // head.
        return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
    };
    if (startsWith("%PDF-"))
        return "application/pdf";
    if (startsWith("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (startsWith("\xff\xd8\xff"))
        return "image/jpeg";
    if (startsWith("GIF87a") || startsWith("GIF89a"))
        return "image/gif";
    // RIFF also holds other formats; the one meant is named after the four size bytes, at offset
    // 8.
    if (startsWith("RIFF") && startsWith("WEBP", 8))
        return "image/webp";
    if (startsWith("PK\x03\x04") || startsWith("PK\x05\x06"))
        return "application/zip";
    if (startsWith("\x1f\x8b"))
        return "application/gzip";
    // An MP4 file starts with a four-byte box length, so its marker sits at offset 4.
    if (startsWith("ftyp", 4))
        return "video/mp4";
    if (startsWith("ID3"))
        return "audio/mpeg";
    // Text when the start is UTF-8 without NUL bytes; where the start was cut from a longer file, a
    // multi-byte sequence cut at its very end is allowed.
    if (!head.empty() && head.find('\0') == std::string_view::npos) {
        // A UTF-8 character has at most four bytes, so a cut leaves at most three of them at the
        // end. A head ending in the first two bytes of a three-byte character fails with cuts 0
        // and 1 and passes with 2. A shorter head is the whole file and must be valid as it
        // stands.
        const std::size_t maxCut = head.size() == kMimeHeadBytes ? 3 : 0;
        for (std::size_t cut = 0; cut <= maxCut; ++cut) {
            if (isValidUtf8(head.substr(0, head.size() - cut)))
                return "text/plain";
        }
    }
    // Empty content ends here too, when the name did not settle the type.
    return "application/octet-stream";
}

} // namespace corvex::localservice
