#pragma once

#include <exception>

namespace corvex {

// A job that the user paused: it stopped cleanly and continues from where it stood. Never shown as a failure.
class Paused : public std::exception
{
public:
    const char* what() const noexcept override { return "paused"; }
};

} // namespace corvex
