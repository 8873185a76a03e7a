// The replies of the chunked upload on hostile input: a status code (the first two bytes, big-endian) and
// a body (the rest), read as the probe's reply, the assemble reply and a chunk's reply.

#include "replymapping.h"
#include "services/chunkprotocol.h"

using namespace corvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<HostileReply> reply = HostileReply::read(data, size);
    if (!reply)
        return 0;
    const auto& [status, body] = *reply;

    checkReplyMapping<ChunkProbeResponse>(status, body);
    checkReplyMapping<UploadedFileResult>(status, body);

    // A failed chunk always has a message to show, and it is the status's.
    const APIError chunkError = chunkprotocol::statusError(status, body);
    FUZZ_REQUIRE(chunkError.kind() == APIError::Kind::serverError);
    FUZZ_REQUIRE(chunkError.statusCode() == status);
    FUZZ_REQUIRE(!chunkError.errorDescription().isEmpty());
    return 0;
}
