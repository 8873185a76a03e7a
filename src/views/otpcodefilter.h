#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace corvex {

// What the sign-in screen's code field keeps of what was typed or pasted: the digits the request will send,
// by the same rule. In C++ because QML's JavaScript knows neither Unicode character properties nor
// characters beyond 16 bits.
class OtpCodeFilter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The decimal digits of `typed` of any script, as ASCII digits, in order, cut to the code's length.
    Q_INVOKABLE static QString filtered(const QString& typed);
    // Whether `code` holds a whole code.
    Q_INVOKABLE static bool isComplete(const QString& code);
};

} // namespace corvex
