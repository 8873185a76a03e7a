#pragma once

#include <exception>

namespace corvex {

// A job that was stopped on purpose. It ends an operation like an error but is never shown as a failure.
class Cancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace corvex
