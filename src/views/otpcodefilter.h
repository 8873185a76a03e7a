#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace corvex {

// What the sign-in screen's code field keeps of what was typed or pasted. In C++ because QML's JavaScript
// knows neither Unicode character properties nor characters beyond 16 bits.
class OtpCodeFilter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int codeLength = 6;

    using QObject::QObject;

    // The characters of `typed` that are numbers of any script (decimal digits, numerals, fractions), in
    // order, cut to the first six.
    Q_INVOKABLE static QString filtered(const QString& typed);
    // Whether `code` has exactly six characters; characters, not UTF-16 units, so a digit outside the
    // Basic Multilingual Plane counts once.
    Q_INVOKABLE static bool isComplete(const QString& code);
};

} // namespace corvex
