// The replies of the chunked upload on hostile input: a status code (the first two bytes, big-endian) and
// a body (the rest), read as the probe's reply, the assemble reply and a chunk's reply.

#include "fuzzcheck.h"
#include "services/apiclient.h"
#include "services/chunkprotocol.h"

#include <QByteArray>

#include <cstdint>

using namespace corvex;

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

template <typename Record> void map(int status, const QByteArray& body)
{
    try {
        APIClient::parseResponse<Record>(status, body);
        FUZZ_REQUIRE(isSuccess(status));
    } catch (const APIError& error) {
        if (status == 401)
            FUZZ_REQUIRE(error.kind() == APIError::Kind::unauthorized);
        else if (isSuccess(status))
            FUZZ_REQUIRE(error.kind() == APIError::Kind::decodingError &&
                         !error.errorDescription().isEmpty());
        else
            FUZZ_REQUIRE(error.kind() == APIError::Kind::serverError && error.statusCode() == status);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int status = data[0] << 8 | data[1];
    const QByteArray body(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    map<ChunkProbeResponse>(status, body);
    map<UploadedFileResult>(status, body);

    // A failed chunk always has a message to show, and it is the status's.
    const APIError chunkError = chunkprotocol::statusError(status, body);
    FUZZ_REQUIRE(chunkError.kind() == APIError::Kind::serverError);
    FUZZ_REQUIRE(chunkError.statusCode() == status);
    FUZZ_REQUIRE(!chunkError.errorDescription().isEmpty());
    return 0;
}
