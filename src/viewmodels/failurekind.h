#pragma once

#include "services/apierror.h"

#include <exception>

namespace corvex {

// What kind of failure a caught exception is, for the features that tell their failures apart.
template <typename Failure> bool isFailureOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The service refused the session.
inline bool isUnauthorizedFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error.kind() == APIError::Kind::unauthorized;
    } catch (...) {
        return false;
    }
}

} // namespace corvex
