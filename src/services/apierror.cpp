/*
 * Builds each kind of error through a named factory over one private constructor, so that only
 * serverError carries a status code and only networkError, which requestTimedOut goes through, can
 * mark the service as unreachable.
 */
#include "apierror.h"

#include <QCoreApplication>

namespace corvex {

// The text is kept a second time as UTF-8 because what() hands out a bare pointer, which must stay
// valid as long as the error does.
APIError::APIError(Kind kind, int statusCode, const QString& description, bool serviceUnreachable)
    : m_kind(kind), m_statusCode(statusCode), m_description(description),
      m_serviceUnreachable(serviceUnreachable), m_what(description.toUtf8())
{}

APIError APIError::serverError(int statusCode, const QString& message)
{
    return APIError(Kind::serverError, statusCode, message);
}

APIError APIError::decodingError(const QString& underlyingDescription)
{
    return APIError(Kind::decodingError, 0, underlyingDescription);
}

APIError APIError::networkError(const QString& underlyingDescription, bool serviceUnreachable)
{
    return APIError(Kind::networkError, 0, underlyingDescription, serviceUnreachable);
}

APIError APIError::requestTimedOut()
{
    return networkError(QCoreApplication::translate("APIError", "The request timed out."), true);
}

APIError APIError::invalidURL()
{
    return APIError(Kind::invalidURL, 0, QStringLiteral("Invalid server URL."));
}

APIError APIError::unauthorized()
{
    return APIError(Kind::unauthorized, 0, QStringLiteral("Session expired. Please sign in again."));
}

} // namespace corvex
