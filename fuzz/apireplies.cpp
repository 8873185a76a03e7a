// The service client's reply mapping on hostile replies: a status code (the first two bytes, big-endian)
// and a body (the rest), mapped as every JSON call of the client maps its reply. The result is the record
// for a 2xx that decodes, else an APIError whose kind and status follow from the status code alone.

#include "replymapping.h"
#include "services/apiresponses.h"

using namespace corvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<HostileReply> reply = HostileReply::read(data, size);
    if (!reply)
        return 0;
    const auto& [status, body] = *reply;

    checkReplyMapping<BasicSuccessResponse>(status, body);
    checkReplyMapping<AuthVerifyResponse>(status, body);
    checkReplyMapping<MeResponse>(status, body);
    checkReplyMapping<TransfersResponse>(status, body);
    checkReplyMapping<CreateTransferResponse>(status, body);

    APIErrorEnvelope::textOf(body);
    return 0;
}
