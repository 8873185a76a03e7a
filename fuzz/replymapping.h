#pragma once

#include "fuzzcheck.h"
#include "services/apiclient.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

// A hostile reply as the reply targets read their input: a status code (the first two bytes, big-endian)
// and a body (the rest).
struct HostileReply
{
    int status;
    QByteArray body;

    static std::optional<HostileReply> read(const std::uint8_t* data, std::size_t size)
    {
        if (size < 2)
            return std::nullopt;
        return HostileReply{data[0] << 8 | data[1],
                            QByteArray(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2))};
    }
};

// What the service client's rules fix about any reply it maps to a `Record`: a 2xx that decodes gives the
// record, any other reply an APIError whose kind and status follow from the status code alone.
template <typename Record> void checkReplyMapping(int status, const QByteArray& body)
{
    const bool success = status >= 200 && status <= 299;
    try {
        corvex::APIClient::parseResponse<Record>(status, body);
        FUZZ_REQUIRE(success);
    } catch (const corvex::APIError& error) {
        if (status == 401) {
            FUZZ_REQUIRE(error.kind() == corvex::APIError::Kind::unauthorized);
        } else if (success) {
            FUZZ_REQUIRE(error.kind() == corvex::APIError::Kind::decodingError);
            FUZZ_REQUIRE(!error.errorDescription().isEmpty());
        } else {
            FUZZ_REQUIRE(error.kind() == corvex::APIError::Kind::serverError);
            FUZZ_REQUIRE(error.statusCode() == status);
            // The service's text, a page's title, the body's, or the status's phrase: empty only for an empty
            // body.
            FUZZ_REQUIRE(error.errorDescription().isEmpty() == body.isEmpty());
        }
    }
}
