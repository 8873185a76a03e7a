#pragma once

#include "models/transfer.h"
#include "models/userprofile.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace corvex {

// The body the service may send with an error status: two optional texts.
struct APIErrorEnvelope
{
    std::optional<QString> error;
    std::optional<QString> message;

    static APIErrorEnvelope fromJson(const QJsonObject& object);
    // The text an error reply carries: "error" when present (even when empty, so that "message" is then not
    // consulted), else "message"; none when the body is no envelope.
    static std::optional<QString> textOf(const QByteArray& body);
};

// The JSON envelopes of the service's replies. No caller looks at "success": a 2xx reply that decodes
// is a success whatever it says.

struct BasicSuccessResponse
{
    std::optional<bool> success;
    std::optional<QString> message;

    static BasicSuccessResponse fromJson(const QJsonObject& object);
};

struct AuthVerifyResponse
{
    bool success = false;
    QString sessionToken;
    qint64 expiresInDays = 0;
    UserProfile user;

    static AuthVerifyResponse fromJson(const QJsonObject& object);
};

struct MeResponse
{
    bool success = false;
    UserProfile user;

    static MeResponse fromJson(const QJsonObject& object);
};

struct TransfersResponse
{
    bool success = false;
    QList<Transfer> transfers;

    static TransfersResponse fromJson(const QJsonObject& object);
};

struct CreateTransferResponse
{
    bool success = false;
    Transfer transfer;

    static CreateTransferResponse fromJson(const QJsonObject& object);
};

} // namespace corvex
