#pragma once

#include <QString>

#include <exception>

namespace corvex {

// The text the user is shown for a failure of the service client or the upload engine: the description the
// error carries, or what() of any other exception.
QString describeFailure(std::exception_ptr failure);

} // namespace corvex
