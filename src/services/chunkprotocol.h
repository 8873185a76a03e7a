#pragma once

#include "services/apierror.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

namespace corvex {

// What the service already holds of a file, as the probe reports it. Every member is required.
struct ChunkProbeResponse
{
    bool success = false;
    bool resumable = false;
    QList<qint64> existingChunks;
    qint64 existingCount = 0;
    qint64 uploadedBytes = 0;
    qint64 totalChunks = 0;
    double progressPercent = 0;
    bool isComplete = false;

    // Throws DecodingError.
    static ChunkProbeResponse fromJson(const QJsonObject& object);
};

// The text fields of one chunk request, in the order they go on the wire.
struct ChunkFields
{
    QString sessionId;
    QString fileId;
    QString fileName;
    qint64 fileSize = 0;
    QString fingerprint;
    qint64 chunkIndex = 0;
    qint64 totalChunks = 0;
};

// Chunk geometry, file identity and the wire format of the chunk request. The probe and the assemble
// request are ordinary form calls of APIClient.
namespace chunkprotocol {

constexpr qint64 chunkSize = 10 * 1024 * 1024;
constexpr auto endpointPath = "/api/upload_chunk.php";

// At least 1, so that even an empty file has a chunk to name.
qint64 totalChunks(qint64 fileSize);
// Bytes of chunk `chunkIndex`: the chunk size, less for the last chunk, 0 past the end.
qint64 chunkLength(qint64 fileSize, qint64 chunkIndex);

// Names one version of a file across uploads, so that the service can tell which chunks it already has.
QString computeFingerprint(const QString& fileName, qint64 fileSize, const QDateTime& modificationDate);
// "f<position>_" and eight hexadecimal digits, new for each file of each upload.
QString makeFileId(qint64 fileIndex);
// The name in the file part's header: quotes, backslashes and line breaks would end or split it.
QString safeFileName(const QString& originalName);
// The chunk endpoint: "api/upload_chunk.php" appended to the base URL's path.
QUrl chunkURL(const QUrl& baseURL);

QByteArray makeBoundary();
QByteArray contentType(const QByteArray& boundary);
// The chunk body is head + the chunk's bytes + tail; the two are apart so that the bytes can be read
// straight into the body.
QByteArray bodyHead(const QByteArray& boundary, const ChunkFields& fields);
QByteArray bodyTail(const QByteArray& boundary);

// The failure a chunk reply with a status outside 200 to 299 stands for: the envelope's "error", else its
// "message"; an HTML page's title and the status; else "HTTP <status>".
APIError statusError(int statusCode, const QByteArray& body);

} // namespace chunkprotocol
} // namespace corvex
