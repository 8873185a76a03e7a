/*
 * Both calls normalize their input first; the filter cuts surplus digits, while the completeness
 * check rejects a longer code.
 */
#include "otpcodefilter.h"

#include "models/signincode.h"

namespace corvex {

QString OtpCodeFilter::filtered(const QString& typed)
{
    return SignInCode::normalized(typed).left(SignInCode::length);
}

bool OtpCodeFilter::isComplete(const QString& code)
{
    return SignInCode::normalized(code).size() == SignInCode::length;
}

} // namespace corvex
