/*
 * Reduces typed text to ASCII digits, going by whole code points because some scripts' digits need
 * a surrogate pair.
 */
#include "signincode.h"

#include <QChar>
#include <QList>

namespace corvex::SignInCode {

QString normalized(const QString& typed)
{
    QString code;
    for (const char32_t character : typed.toUcs4()) {
        if (QChar::category(character) == QChar::Number_DecimalDigit)
            code += QChar(u'0' + QChar::digitValue(character));
    }
    return code;
}

} // namespace corvex::SignInCode
