#include "otpcodefilter.h"

#include <QChar>

namespace corvex {

QString OtpCodeFilter::filtered(const QString& typed)
{
    QString kept;
    int count = 0;
    for (const char32_t character : typed.toUcs4()) {
        if (count == codeLength)
            break;
        if (QChar::isNumber(character)) {
            kept.append(QString::fromUcs4(&character, 1));
            ++count;
        }
    }
    return kept;
}

bool OtpCodeFilter::isComplete(const QString& code)
{
    return code.toUcs4().size() == codeLength;
}

} // namespace corvex
