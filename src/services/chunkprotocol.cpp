/*
 * Decodes the probe's JSON reply and makes the pieces of a chunk request: which bytes a chunk
 * covers, the names that identify a file, and the multipart text around the bytes. The functions
 * keep no state between calls, so the caller has to pass the same boundary to contentType(),
 * bodyHead() and bodyTail() for the parts to be found again.
 */
#include "chunkprotocol.h"

#include "models/jsonreader.h"
#include "services/errorreply.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QUuid>

#include <optional>

namespace corvex {
namespace {

QString uuidHex()
{
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

// An integral JSON number that fits 64 bits; the same strictness as the record readers.
std::optional<qint64> integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() gives back its default for a number with a fraction or outside 64 bits, so a
    // second call with another default tells that from a real zero: 2.5 yields 0 and then 1 and is
    // refused, while 0 yields 0 both times.
    const qint64 integer = value.toInteger(0);
    if (integer == 0 && value.toInteger(1) == 1)
        return std::nullopt;
    return integer;
}

} // namespace

ChunkProbeResponse ChunkProbeResponse::fromJson(const QJsonObject& object)
{
    using namespace json;
    ChunkProbeResponse probe;
    probe.success = readBool(object, QLatin1StringView("success"));
    probe.resumable = readBool(object, QLatin1StringView("resumable"));
    const QJsonArray existing = readArray(object, QLatin1StringView("existing_chunks"));
    probe.existingChunks.reserve(existing.size());
    for (qsizetype i = 0; i < existing.size(); ++i) {
        const std::optional<qint64> index = integerValue(existing[i]);
        if (!index)
            throw DecodingError(QStringLiteral("existing_chunks[%1]: expected an integer").arg(i));
        probe.existingChunks.append(*index);
    }
    probe.existingCount = readInt64(object, QLatin1StringView("existing_count"));
    probe.uploadedBytes = readInt64(object, QLatin1StringView("uploaded_bytes"));
    probe.totalChunks = readInt64(object, QLatin1StringView("total_chunks"));
    const QJsonValue percent = object.value(QLatin1StringView("progress_percent"));
    // A fraction is allowed here, unlike in the chunk indexes, so the value does not go through
    // integerValue().
    if (!percent.isDouble())
        throw DecodingError(QStringLiteral("progress_percent: expected a number"));
    probe.progressPercent = percent.toDouble();
    probe.isComplete = readBool(object, QLatin1StringView("is_complete"));
    return probe;
}

namespace chunkprotocol {

qint64 totalChunks(qint64 fileSize)
{
    if (fileSize <= 0)
        return 1;
    // Rounds up: 25 MiB gives 3 chunks, exactly 20 MiB gives 2.
    return (fileSize + chunkSize - 1) / chunkSize;
}

qint64 chunkLength(qint64 fileSize, qint64 chunkIndex)
{
    // For 25 MiB, chunk 2 starts at 20 MiB and has 5 MiB left; chunk 3 would come out negative and
    // counts as 0. The single chunk of an empty file has length 0 too.
    const qint64 remaining = fileSize - chunkIndex * chunkSize;
    return remaining <= 0 ? 0 : std::min(remaining, chunkSize);
}

QString computeFingerprint(const QString& fileName, qint64 fileSize, const QDateTime& modificationDate)
{
    // QDateTime holds whole milliseconds: preparation has rounded the file's time to them already
    // (FileStamp::modifiedMilliseconds), halves away from zero.
    const QString text = fileName + u'|' + QString::number(fileSize) + u'|' +
                         QString::number(modificationDate.toMSecsSinceEpoch());
    // Only name, size and time are hashed, so no file content is read; the first 32 hex digits,
    // 128 bits, are kept.
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

QString makeFileId(qint64 fileIndex)
{
    return u'f' + QString::number(fileIndex) + u'_' + uuidHex().left(8);
}

QString safeFileName(const QString& originalName)
{
    QString safe = originalName;
    for (QChar& character : safe) {
        // One character replaces one, so the length stays the same: a"b becomes a_b.
        if (character == u'\\' || character == u'"' || character == u'\r' || character == u'\n')
            character = u'_';
    }
    return safe;
}

QUrl chunkURL(const QUrl& baseURL)
{
    QUrl url = baseURL;
    QString path = url.path();
    // A base path of "/app" and one of "/app/" both lead to "/app/api/upload_chunk.php".
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("api/upload_chunk.php"));
    return url;
}

QByteArray makeBoundary()
{
    // The chunk's bytes are not searched for the boundary; its 32 random hex digits make a match
    // practically impossible.
    return "----CorvexChunk" + uuidHex().toLatin1();
}

QByteArray contentType(const QByteArray& boundary)
{
    return "multipart/form-data; boundary=" + boundary;
}

QByteArray bodyHead(const QByteArray& boundary, const ChunkFields& fields)
{
    const QList<QPair<QByteArray, QString>> parts = {
        {"action", QStringLiteral("upload")},
        {"session_id", fields.sessionId},
        {"file_id", fields.fileId},
        {"file_name", fields.fileName},
        {"file_size", QString::number(fields.fileSize)},
        {"file_fingerprint", fields.fingerprint},
        {"chunk_index", QString::number(fields.chunkIndex)},
        {"total_chunks", QString::number(fields.totalChunks)},
    };
    QByteArray head;
    for (const auto& [name, value] : parts) {
        head += "--" + boundary + "\r\n";
        head += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        // The name goes out unchanged as the value of file_name, since a part's content may hold
        // quotes; only the header below needs safeFileName().
        head += value.toUtf8() + "\r\n";
    }
    head += "--" + boundary + "\r\n";
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            safeFileName(fields.fileName).toUtf8() + "\"\r\n";
    // The blank line ends the part's headers, so the chunk's first byte must follow directly.
    head += "Content-Type: application/octet-stream\r\n\r\n";
    return head;
}

QByteArray bodyTail(const QByteArray& boundary)
{
    // The leading line break belongs to the delimiter and not to the chunk, so it adds nothing to
    // the stored bytes.
    return "\r\n--" + boundary + "--\r\n";
}

APIError statusError(int statusCode, const QByteArray& body)
{
    return errorreply::statusError(statusCode, body, errorreply::OtherBody::statusNumber);
}

} // namespace chunkprotocol
} // namespace corvex
