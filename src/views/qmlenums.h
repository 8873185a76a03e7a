#pragma once

#include "models/uploadstate.h"
#include "viewmodels/appstate.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvex {

// The enumerations QML compares the state's values with. QML reaches an enumeration's keys only when they
// begin with an upper-case letter, and the C++ cases are lower camel case; so these mirror them key by key
// with the same values (the views' tests check that no case is missing).
namespace UploadPhaseKind {
Q_NAMESPACE
QML_NAMED_ELEMENT(UploadPhase)

enum Kind
{
    Idle = int(UploadPhase::Kind::idle),
    Preparing = int(UploadPhase::Kind::preparing),
    Uploading = int(UploadPhase::Kind::uploading),
    WaitingForNetwork = int(UploadPhase::Kind::waitingForNetwork),
    Assembling = int(UploadPhase::Kind::assembling),
    Finalizing = int(UploadPhase::Kind::finalizing),
    Completed = int(UploadPhase::Kind::completed),
    Failed = int(UploadPhase::Kind::failed),
    Paused = int(UploadPhase::Kind::paused),
};
Q_ENUM_NS(Kind)
} // namespace UploadPhaseKind

namespace AuthStepKind {
Q_NAMESPACE
QML_NAMED_ELEMENT(AuthStep)

enum Step
{
    EmailEntry = int(AppState::AuthStep::emailEntry),
    OtpEntry = int(AppState::AuthStep::otpEntry),
};
Q_ENUM_NS(Step)
} // namespace AuthStepKind

} // namespace corvex
