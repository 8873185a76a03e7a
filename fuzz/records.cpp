// The record decoders on hostile JSON: every record of the service read from the same object. A decoder
// either gives a record or throws DecodingError with a message; any other outcome is a fault.

#include "fuzzcheck.h"
#include "models/jsonreader.h"
#include "models/transfer.h"
#include "models/uploadedfileresult.h"
#include "models/userprofile.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

using namespace corvex;

namespace {

template <typename Record> std::optional<Record> decode(const QJsonObject& object)
{
    try {
        return Record::fromJson(object);
    } catch (const DecodingError& error) {
        FUZZ_REQUIRE(!error.message().isEmpty());
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QJsonObject object;
    try {
        object = json::parseObject(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const DecodingError& error) {
        FUZZ_REQUIRE(!error.message().isEmpty());
        return 0;
    }

    if (const auto transfer = decode<Transfer>(object)) {
        // The service's form of a record reads back as the same record.
        FUZZ_REQUIRE(Transfer::fromJson(transfer->toJson()) == *transfer);
        transfer->parsedCreatedDate();
        Transfer::parseISODate(transfer->expiresAt);
    }
    if (const auto profile = decode<UserProfile>(object)) {
        profile->allowedRetentionDays();
        profile->brandPortalValue();
    }
    decode<BrandPortalSummary>(object);
    decode<UploadedFileResult>(object);
    return 0;
}
