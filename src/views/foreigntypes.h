#pragma once

#include "models/uploadstate.h"
#include "viewmodels/appstate.h"
#include "viewmodels/transferlistmodel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvex {

// The state's types as QML sees them, so that the views can declare typed properties and compare with the
// state's enumerations (AppState.OtpEntry, UploadPhase.Failed). The objects are made in C++ only: the
// application owns the one AppState, and the state owns its list.
struct AppStateForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_UNCREATABLE("The application owns the one AppState.")
};

struct TransferListModelForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::TransferListModel)
    QML_NAMED_ELEMENT(TransferListModel)
    QML_UNCREATABLE("The list belongs to AppState.")
};

// The upload's values, which QML reads but never makes.
struct UploadProgressSnapshotForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::UploadProgressSnapshot)
    QML_ANONYMOUS
};

struct UploadPhaseValueForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::UploadPhase)
    QML_ANONYMOUS
};

// The kinds of an upload phase, by name.
namespace UploadPhaseForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(corvex::UploadPhaseKind)
QML_NAMED_ELEMENT(UploadPhase)
} // namespace UploadPhaseForeign

} // namespace corvex
