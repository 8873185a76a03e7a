#pragma once

#include <QJsonObject>
#include <QString>

namespace corvex {

// The service's description of one file once its chunks were assembled.
struct UploadedFileResult
{
    QString fileId;
    QString originalName;
    QString storedName;
    qint64 fileSize = 0;
    QString mimeType;

    // Throws DecodingError.
    static UploadedFileResult fromJson(const QJsonObject& object);

    friend bool operator==(const UploadedFileResult&, const UploadedFileResult&) = default;
};

size_t qHash(const UploadedFileResult& result, size_t seed = 0) noexcept;

} // namespace corvex
