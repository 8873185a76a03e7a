/*
 * Reads typed members out of JSON objects and throws a DecodingError that names the key when one
 * does not fit. The public readers are thin: they pass the wanted JSON type to required() or
 * optional(), which do the lookup and the type check, and then convert a value already known to
 * have that type. parseObject() comes first in the path, turning the raw bytes of a reply into the
 * object that the readers take.
 */
#include "jsonreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace corvex {

// toStdString() writes UTF-8, and message() reads what() back as UTF-8, so text outside ASCII
// survives the round trip.
DecodingError::DecodingError(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace json {
namespace {

// The names carry their article so that they fit after "found" in the error messages.
QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

[[noreturn]] void fail(QLatin1StringView key, const QString& what)
{
    throw DecodingError(QString(key) + QStringLiteral(": ") + what);
}

// Null has a type of its own, so a null member is reported as "found null" and not as missing.
// Reading "id" from {"id": "7"} as an integer fails with "id: expected an integer, found a
// string".
QJsonValue required(const QJsonObject& object, QLatin1StringView key, QJsonValue::Type type,
                    const char* expected)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        fail(key, QStringLiteral("missing"));
    const QJsonValue value = *found;
    if (value.type() != type)
        fail(key, QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), typeName(value)));
    return value;
}

// Missing or null reads as none; any other type than the expected one fails.
std::optional<QJsonValue> optional(const QJsonObject& object, QLatin1StringView key, QJsonValue::Type type,
                                   const char* expected)
{
    const auto found = object.constFind(key);
    // Null has to be caught here, before the type check below would reject it.
    if (found == object.constEnd() || found->isNull())
        return std::nullopt;
    const QJsonValue value = *found;
    if (value.type() != type)
        fail(key, QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), typeName(value)));
    return value;
}

} // namespace

QString readString(const QJsonObject& object, QLatin1StringView key)
{
    return required(object, key, QJsonValue::String, "a string").toString();
}

qint64 readInt64(const QJsonObject& object, QLatin1StringView key)
{
    // JSON has one number type, so 1.5 passes this check too and is caught below.
    const QJsonValue value = required(object, key, QJsonValue::Double, "an integer");
    // toInteger() answers its default for a fraction or a value outside 64 bits; two different
    // defaults tell such a value apart from a genuine 0 or 1.
    const qint64 integer = value.toInteger(0);
    // For 1.5 the two calls answer 0 and 1, which no real integer does; a genuine 0 answers 0 both
    // times.
    if (integer == 0 && value.toInteger(1) == 1)
        fail(key, QStringLiteral("expected an integer that fits 64 bits, found %1").arg(value.toDouble()));
    return integer;
}

bool readBool(const QJsonObject& object, QLatin1StringView key)
{
    return required(object, key, QJsonValue::Bool, "a boolean").toBool();
}

QJsonObject readObject(const QJsonObject& object, QLatin1StringView key)
{
    return required(object, key, QJsonValue::Object, "an object").toObject();
}

QJsonArray readArray(const QJsonObject& object, QLatin1StringView key)
{
    return required(object, key, QJsonValue::Array, "an array").toArray();
}

std::optional<QString> readOptionalString(const QJsonObject& object, QLatin1StringView key)
{
    const auto value = optional(object, key, QJsonValue::String, "a string");
    return value ? std::optional(value->toString()) : std::nullopt;
}

std::optional<bool> readOptionalBool(const QJsonObject& object, QLatin1StringView key)
{
    const auto value = optional(object, key, QJsonValue::Bool, "a boolean");
    // A member that is false gives an optional holding false, so callers must tell "has no value"
    // from "is false".
    return value ? std::optional(value->toBool()) : std::nullopt;
}

std::optional<QJsonObject> readOptionalObject(const QJsonObject& object, QLatin1StringView key)
{
    const auto value = optional(object, key, QJsonValue::Object, "an object");
    return value ? std::optional(value->toObject()) : std::nullopt;
}

QJsonObject parseObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The reply is not valid JSON: %1 at offset %2")
                                .arg(error.errorString())
                                .arg(error.offset));
    // An array is valid JSON as a whole body and passes the parser, so it is turned away here.
    if (!document.isObject())
        throw DecodingError(QStringLiteral("The reply is not a JSON object."));
    return document.object();
}

} // namespace json
} // namespace corvex
