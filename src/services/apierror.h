#pragma once

#include <QString>

#include <stdexcept>

namespace corvex {

// Every way a call to the service can fail, with the text the user is shown.
class APIError : public std::exception
{
public:
    enum class Kind
    {
        serverError,
        decodingError,
        networkError,
        invalidURL,
        unauthorized
    };

    static APIError serverError(int statusCode, const QString& message);
    static APIError decodingError(const QString& underlyingDescription);
    // `serviceUnreachable`: the request never reached the service (see networkloss).
    static APIError networkError(const QString& underlyingDescription, bool serviceUnreachable = false);
    // The networkError of a request that ran out of time (Qt reports it as a mere cancellation): a stall,
    // which networkloss counts as the service being unreachable.
    static APIError requestTimedOut();
    static APIError invalidURL();
    static APIError unauthorized();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; } // serverError only; 0 otherwise
    // A networkError that a lost network explains: an upload waits for the service rather than failing.
    bool isServiceUnreachable() const { return m_serviceUnreachable; }
    QString errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const APIError& a, const APIError& b)
    {
        return a.m_kind == b.m_kind && a.m_statusCode == b.m_statusCode &&
               a.m_description == b.m_description && a.m_serviceUnreachable == b.m_serviceUnreachable;
    }

private:
    APIError(Kind kind, int statusCode, const QString& description, bool serviceUnreachable = false);

    Kind m_kind;
    int m_statusCode;
    QString m_description;
    bool m_serviceUnreachable;
    QByteArray m_what;
};

} // namespace corvex
