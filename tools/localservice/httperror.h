#pragma once

#include <stdexcept>
#include <string>

namespace corvex::localservice {

// A refusal that the request handler turns into an error envelope {"error": message} with this status.
class HttpError : public std::runtime_error
{
public:
    HttpError(int status, const std::string& message) : std::runtime_error(message), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

} // namespace corvex::localservice
