#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace corvex {

// A service record that does not decode. The message names the member and what was wrong with it.
class DecodingError : public std::runtime_error
{
public:
    explicit DecodingError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The strict member readers every record decodes with: exact keys, no conversion, no defaults.
// Each throws DecodingError when the member is missing, null or of another JSON type.
namespace json {

QString readString(const QJsonObject& object, QLatin1StringView key);
qint64 readInt64(const QJsonObject& object, QLatin1StringView key);
bool readBool(const QJsonObject& object, QLatin1StringView key);
QJsonObject readObject(const QJsonObject& object, QLatin1StringView key);
QJsonArray readArray(const QJsonObject& object, QLatin1StringView key);

// Missing and null both read as none; anything present must have the right type.
std::optional<QString> readOptionalString(const QJsonObject& object, QLatin1StringView key);
std::optional<bool> readOptionalBool(const QJsonObject& object, QLatin1StringView key);
std::optional<QJsonObject> readOptionalObject(const QJsonObject& object, QLatin1StringView key);

// Parses a whole body that must be one JSON object.
QJsonObject parseObject(const QByteArray& body);

// Runs a decoder on a nested member so that an error names the path to it ("user.brand_portal.slug").
template <typename Decode> auto nested(QLatin1StringView key, Decode&& decode) -> decltype(decode())
{
    try {
        return decode();
    } catch (const DecodingError& error) {
        throw DecodingError(QString(key) + u'.' + error.message());
    }
}

} // namespace json
} // namespace corvex
