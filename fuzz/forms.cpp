// The client's form writers read back by the local service's form parser: a chunk request and a probe
// with hostile names and values (pieces of the input split at NUL bytes) must reach the service as the
// very fields the client meant, with the file part's name made safe and the chunk's bytes unchanged.

#include "fuzzcheck.h"
#include "multipart.h"
#include "services/apiclient.h"
#include "services/chunkprotocol.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <string_view>

using namespace corvex;
using namespace corvex::localservice;

namespace {

// Splits at NUL and pads with empty pieces, so that indices 0 to 4 can be read whatever the input:
// "a", NUL, "b" gives "a", "b" and three empty ones. Further pieces are kept.
QList<QByteArray> pieces(const std::uint8_t* data, std::size_t size)
{
    QList<QByteArray> result = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    while (result.size() < 5)
        result.append(QByteArray());
    return result;
}

// True for a plain text field only: a part with a file name is refused even if its name and
// content match.
bool holds(const FormPart& part, const QString& name, const QByteArray& value)
{
    return !part.filename && part.name == name.toStdString() && part.content == value.toStdString();
}

void checkChunkRequest(const QList<QByteArray>& input)
{
    // The numbers follow the input's shape: the size is the byte length of piece 3, and the index
    // is the number of pieces, one below the total, so five pieces give index 5 of 6. Invalid
    // UTF-8 turns into replacement characters here, so the checks below compare with these fields
    // and not with the raw pieces.
    const ChunkFields fields{
        .sessionId = QString::fromUtf8(input[0]),
        .fileId = QString::fromUtf8(input[1]),
        .fileName = QString::fromUtf8(input[2]),
        .fileSize = input[3].size(),
        .fingerprint = QString::fromUtf8(input[3]),
        .chunkIndex = input.size(),
        .totalChunks = input.size() + 1,
    };
    const QByteArray& chunk = input[4];
    const QByteArray boundary = chunkprotocol::makeBoundary();
    const QByteArray body =
        chunkprotocol::bodyHead(boundary, fields) + chunk + chunkprotocol::bodyTail(boundary);

    const std::optional<std::string> parsedBoundary =
        multipartBoundary(chunkprotocol::contentType(boundary).toStdString());
    // An empty optional is unequal to any string, so a header that gives no boundary fails here
    // too.
    FUZZ_REQUIRE(parsedBoundary == boundary.toStdString());
    // The parts point into body, so it must live as long as form.
    const MultipartResult form =
        parseMultipart(std::string_view(body.constData(), size_t(body.size())), *parsedBoundary);
    FUZZ_REQUIRE(form.error.empty());
    // Eight text fields and the file; the checks below also fix their order.
    FUZZ_REQUIRE(form.parts.size() == 9);
    const auto& parts = form.parts;
    FUZZ_REQUIRE(holds(parts[0], QStringLiteral("action"), "upload"));
    FUZZ_REQUIRE(holds(parts[1], QStringLiteral("session_id"), fields.sessionId.toUtf8()));
    FUZZ_REQUIRE(holds(parts[2], QStringLiteral("file_id"), fields.fileId.toUtf8()));
    FUZZ_REQUIRE(holds(parts[3], QStringLiteral("file_name"), fields.fileName.toUtf8()));
    FUZZ_REQUIRE(holds(parts[4], QStringLiteral("file_size"), QByteArray::number(fields.fileSize)));
    FUZZ_REQUIRE(holds(parts[5], QStringLiteral("file_fingerprint"), fields.fingerprint.toUtf8()));
    FUZZ_REQUIRE(holds(parts[6], QStringLiteral("chunk_index"), QByteArray::number(fields.chunkIndex)));
    FUZZ_REQUIRE(holds(parts[7], QStringLiteral("total_chunks"), QByteArray::number(fields.totalChunks)));
    const FormPart& file = parts[8];
    FUZZ_REQUIRE(file.name == "file");
    // The file_name field above carries the name unchanged, while the file part's own header must
    // carry the safe form.
    FUZZ_REQUIRE(file.filename == chunkprotocol::safeFileName(fields.fileName).toStdString());
    FUZZ_REQUIRE(file.contentType == "application/octet-stream");
    FUZZ_REQUIRE(file.content == chunk.toStdString());
}

// The same round trip for the probe. Size and chunk count are hostile text here, not numbers, and
// the boundary goes to the parser directly instead of through a header.
void checkForm(const QList<QByteArray>& input)
{
    const APIClient::FormFields fields = {
        {QStringLiteral("action"), QStringLiteral("check")},
        {QStringLiteral("file_name"), QString::fromUtf8(input[0])},
        {QStringLiteral("file_size"), QString::fromUtf8(input[1])},
        {QStringLiteral("total_chunks"), QString::fromUtf8(input[2])},
        {QStringLiteral("file_fingerprint"), QString::fromUtf8(input[3])},
    };
    const QByteArray boundary = APIClient::makeBoundary();
    const QByteArray body = APIClient::multipartBody(fields, boundary);
    const MultipartResult form =
        parseMultipart(std::string_view(body.constData(), size_t(body.size())), boundary.toStdString());
    FUZZ_REQUIRE(form.error.empty());
    // The count is checked first, so that the loop can index the parts by field.
    FUZZ_REQUIRE(form.parts.size() == size_t(fields.size()));
    for (qsizetype i = 0; i < fields.size(); ++i)
        FUZZ_REQUIRE(holds(form.parts[size_t(i)], fields[i].first, fields[i].second.toUtf8()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> input = pieces(data, size);
    checkChunkRequest(input);
    checkForm(input);
    return 0;
}
