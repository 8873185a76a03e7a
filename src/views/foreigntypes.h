#pragma once

#include "models/uploadstate.h"
#include "viewmodels/appstate.h"
#include "viewmodels/recenttransfers.h"
#include "viewmodels/session.h"
#include "viewmodels/settings.h"
#include "viewmodels/transferlistmodel.h"
#include "viewmodels/uploads.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvex {

// The state's types as QML sees them, so that the views can declare typed properties and compare with the
// state's enumerations (Session.OtpEntry, UploadPhase.Failed). The objects are made in C++ only: the
// application owns the one AppState, and the state owns its features and the list.
struct AppStateForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_UNCREATABLE("The application owns the one AppState.")
};

struct SessionForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::Session)
    QML_NAMED_ELEMENT(Session)
    QML_UNCREATABLE("The session belongs to AppState.")
};

struct RecentTransfersForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::RecentTransfers)
    QML_NAMED_ELEMENT(RecentTransfers)
    QML_UNCREATABLE("The recent transfers belong to AppState.")
};

struct UploadsForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::Uploads)
    QML_NAMED_ELEMENT(Uploads)
    QML_UNCREATABLE("The uploads belong to AppState.")
};

struct SettingsForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::Settings)
    QML_NAMED_ELEMENT(Settings)
    QML_UNCREATABLE("The settings belong to AppState.")
};

struct TransferListModelForeign
{
    Q_GADGET
    QML_FOREIGN(corvex::TransferListModel)
    QML_NAMED_ELEMENT(TransferListModel)
    QML_UNCREATABLE("The list belongs to RecentTransfers.")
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
