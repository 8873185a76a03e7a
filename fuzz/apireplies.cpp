// The service client's reply mapping on hostile replies: a status code (the first two bytes, big-endian)
// and a body (the rest), mapped as every JSON call of the client maps its reply. The result is the record
// for a 2xx that decodes, else an APIError whose kind and status follow from the status code alone.

#include "fuzzcheck.h"
#include "services/apiclient.h"
#include "services/apiresponses.h"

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
        if (status == 401) {
            FUZZ_REQUIRE(error.kind() == APIError::Kind::unauthorized);
        } else if (isSuccess(status)) {
            FUZZ_REQUIRE(error.kind() == APIError::Kind::decodingError);
            FUZZ_REQUIRE(!error.errorDescription().isEmpty());
        } else {
            FUZZ_REQUIRE(error.kind() == APIError::Kind::serverError);
            FUZZ_REQUIRE(error.statusCode() == status);
            // The service's text, the body's, or the status's phrase: empty only for an empty body.
            FUZZ_REQUIRE(error.errorDescription().isEmpty() == body.isEmpty());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int status = data[0] << 8 | data[1];
    const QByteArray body(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    map<BasicSuccessResponse>(status, body);
    map<AuthVerifyResponse>(status, body);
    map<MeResponse>(status, body);
    map<TransfersResponse>(status, body);
    map<CreateTransferResponse>(status, body);

    APIErrorEnvelope::textOf(body);
    return 0;
}
