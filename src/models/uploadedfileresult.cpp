/*
 * Builds an upload result from the service's JSON and hashes it over the same five fields that its
 * defaulted equality compares.
 */
#include "uploadedfileresult.h"

#include "jsonreader.h"

#include <QHashFunctions>

namespace corvex {

UploadedFileResult UploadedFileResult::fromJson(const QJsonObject& object)
{
    using namespace json;
    // Designated initializers must follow the order in which the struct declares its fields, or
    // C++20 rejects them.
    return UploadedFileResult{
        .fileId = readString(object, QLatin1StringView("file_id")),
        .originalName = readString(object, QLatin1StringView("original_name")),
        .storedName = readString(object, QLatin1StringView("stored_name")),
        .fileSize = readInt64(object, QLatin1StringView("file_size")),
        .mimeType = readString(object, QLatin1StringView("mime_type")),
    };
}

size_t qHash(const UploadedFileResult& r, size_t seed) noexcept
{
    return qHashMulti(seed, r.fileId, r.originalName, r.storedName, r.fileSize, r.mimeType);
}

} // namespace corvex
