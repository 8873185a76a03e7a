// The service client's reply mapping on hostile replies: a status code (the first two bytes, big-endian)
// and a body (the rest), mapped as every JSON call of the client maps its reply. The result is the record
// for a 2xx that decodes, else an APIError whose kind and status follow from the status code alone.

#include "replymapping.h"
#include "services/apiresponses.h"

#include <QByteArray>

#include <cstdint>

using namespace corvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int status = data[0] << 8 | data[1];
    const QByteArray body(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    checkReplyMapping<BasicSuccessResponse>(status, body);
    checkReplyMapping<AuthVerifyResponse>(status, body);
    checkReplyMapping<MeResponse>(status, body);
    checkReplyMapping<TransfersResponse>(status, body);
    checkReplyMapping<CreateTransferResponse>(status, body);

    APIErrorEnvelope::textOf(body);
    return 0;
}
