#pragma once

#include <QString>

namespace corvex::SignInCode {

// The number of digits of a sign-in code.
inline constexpr int length = 6;

// The code as the service takes it: each decimal digit of any script as its ASCII digit, in order, every
// other character dropped. Numerals that are not decimal digits ("½", "²", "Ⅻ", "①") are not digits of a
// code, so the sign-in screen and the request agree on what was typed.
QString normalized(const QString& typed);

} // namespace corvex::SignInCode
