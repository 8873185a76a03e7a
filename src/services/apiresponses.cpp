/*
 * Decodes the service's reply bodies into typed records. Each fromJson reads one object's fields
 * and leaves inner objects to UserProfile or Transfer; a DecodingError from any of them means no
 * record at all. APIClient::parseResponse turns that exception into an APIError, while textOf,
 * which reads error replies, swallows it.
 */
#include "apiresponses.h"

#include "models/jsonreader.h"

#include <QJsonArray>

namespace corvex {

using namespace json;

APIErrorEnvelope APIErrorEnvelope::fromJson(const QJsonObject& object)
{
    return {readOptionalString(object, QLatin1StringView("error")),
            readOptionalString(object, QLatin1StringView("message"))};
}

std::optional<QString> APIErrorEnvelope::textOf(const QByteArray& body)
{
    try {
        const APIErrorEnvelope envelope = fromJson(parseObject(body));
        return envelope.error ? envelope.error : envelope.message;
    } catch (const DecodingError&) {
        // An undecodable body gives no text rather than a second error on top of the failed call.
        return std::nullopt;
    }
}

BasicSuccessResponse BasicSuccessResponse::fromJson(const QJsonObject& object)
{
    return {readOptionalBool(object, QLatin1StringView("success")),
            readOptionalString(object, QLatin1StringView("message"))};
}

AuthVerifyResponse AuthVerifyResponse::fromJson(const QJsonObject& object)
{
    // Braces evaluate left to right: the first bad field in this order is the one reported.
    return {
        readBool(object, QLatin1StringView("success")),
        readString(object, QLatin1StringView("session_token")),
        readInt64(object, QLatin1StringView("expires_in_days")),
        nested(QLatin1StringView("user"),
               [&] { return UserProfile::fromJson(readObject(object, QLatin1StringView("user"))); }),
    };
}

MeResponse MeResponse::fromJson(const QJsonObject& object)
{
    return {
        readBool(object, QLatin1StringView("success")),
        nested(QLatin1StringView("user"),
               [&] { return UserProfile::fromJson(readObject(object, QLatin1StringView("user"))); }),
    };
}

TransfersResponse TransfersResponse::fromJson(const QJsonObject& object)
{
    const bool success = readBool(object, QLatin1StringView("success"));
    const QJsonArray array = readArray(object, QLatin1StringView("transfers"));
    QList<Transfer> transfers;
    transfers.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString where = QStringLiteral("transfers[%1]").arg(i);
        // Checked first because toObject() turns any other value into an empty object, and the
        // error would then blame a field inside it.
        if (!array[i].isObject())
            throw DecodingError(where + QStringLiteral(": expected an object"));
        try {
            transfers.append(Transfer::fromJson(array[i].toObject()));
        } catch (const DecodingError& error) {
            // One bad element fails the whole list; an error in the third one starts with
            // "transfers[2]."
            throw DecodingError(where + u'.' + error.message());
        }
    }
    return {success, transfers};
}

CreateTransferResponse CreateTransferResponse::fromJson(const QJsonObject& object)
{
    return {
        readBool(object, QLatin1StringView("success")),
        nested(QLatin1StringView("transfer"),
               [&] { return Transfer::fromJson(readObject(object, QLatin1StringView("transfer"))); }),
    };
}

} // namespace corvex
