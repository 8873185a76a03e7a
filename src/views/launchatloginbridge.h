#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvex {

// LaunchAtLoginManager for the settings screen, which reads the state each time it is built and writes it
// when the user flips the switch.
class LaunchAtLoginBridge : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(LaunchAtLoginManager)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE bool isEnabled() const;
    // Answers the state the system reports afterwards.
    Q_INVOKABLE bool setEnabled(bool enabled);
};

} // namespace corvex
