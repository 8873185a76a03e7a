#pragma once

#include "devhooks.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::localservice {

class Database;

constexpr std::int64_t kChunkSize = 10'485'760;

// A file being uploaded, named by its fingerprint, and the chunking that follows from its size.
struct UploadGeometry
{
    std::string fingerprint;
    std::int64_t fileSize = 0;
    std::int64_t totalChunks = 0;

    std::int64_t chunkLength(std::int64_t index) const;
    // Reads "file_fingerprint", "file_size" and "total_chunks"; throws HttpError(400) when they are
    // malformed or do not agree with each other.
    static UploadGeometry fromFields(const FieldMap& fields);
};

struct ChunkProbe
{
    std::vector<std::int64_t> existingChunks; // ascending
    std::int64_t uploadedBytes = 0;
};

struct AssembledFile
{
    std::string fileId;
    std::string originalName;
    std::string storedName;
    std::int64_t fileSize = 0;
    std::string mimeType;

    nlohmann::json toJson() const;
};

// Chunks and assembled files on disk, under names the service makes itself: an upload's chunks live in
// chunks/<upload row id>/<index>, an assembled file in files/<random stored name>. Nothing a client sends
// becomes part of a path.
class ChunkStore
{
public:
    ChunkStore(const std::filesystem::path& dataDir, Database& db);

    ChunkProbe probe(const UploadGeometry& upload);
    // Stores one chunk (a re-sent chunk replaces the old one). The caller has checked its length.
    void store(const UploadGeometry& upload, std::int64_t index, std::string_view bytes);
    AssembledFile assemble(const UploadGeometry& upload, const std::string& sessionId,
                           const std::string& fileId, const std::string& originalName);

    std::filesystem::path storedFile(const std::string& storedName) const { return m_files / storedName; }
    void removeStoredFile(const std::string& storedName);
    // Removes every chunk and file (the dev reset; the caller clears the database).
    void clear();

private:
    std::filesystem::path chunkDir(std::int64_t uploadId) const
    {
        return m_chunks / std::to_string(uploadId);
    }
    // The upload row of this fingerprint, made to match this geometry. The store lock is held.
    std::int64_t ensureUpload(const UploadGeometry& upload);
    std::optional<std::int64_t> findUpload(const UploadGeometry& upload);
    std::filesystem::path writeTemporary(std::string_view bytes);

    std::filesystem::path m_chunks;
    std::filesystem::path m_files;
    std::filesystem::path m_tmp;
    Database& m_db;
    // Serialises chunk placement and assembly: a file is never assembled while one of its chunks moves.
    std::mutex m_mutex;
};

// The MIME type of a file from its name's extension, else from its first bytes.
std::string detectMimeType(std::string_view originalName, std::string_view head);

} // namespace corvex::localservice
