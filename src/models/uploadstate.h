#pragma once

#include "models/transfer.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace corvex {

// The kinds of UploadPhase, in a namespace of their own so that QML reads them (UploadPhase.Failed).
namespace UploadPhaseKind {
Q_NAMESPACE

enum class Kind
{
    Idle,
    Preparing,
    Uploading,
    WaitingForNetwork, // the service is out of reach; the job goes on by itself once it answers
    Assembling,
    Finalizing,
    Completed,
    Failed,
    Paused
};
Q_ENUM_NS(Kind)
} // namespace UploadPhaseKind

// Where an upload stands. `completed` carries the created transfer, `failed` the message shown to the user.
// `paused`: the job stopped cleanly at the user's request and waits to be resumed.
class UploadPhase
{
    Q_GADGET
    Q_PROPERTY(corvex::UploadPhaseKind::Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool isActive READ isActive CONSTANT)

public:
    using Kind = UploadPhaseKind::Kind;

    UploadPhase() = default;

    static UploadPhase idle() { return UploadPhase(Kind::Idle); }
    static UploadPhase preparing() { return UploadPhase(Kind::Preparing); }
    static UploadPhase uploading() { return UploadPhase(Kind::Uploading); }
    static UploadPhase waitingForNetwork() { return UploadPhase(Kind::WaitingForNetwork); }
    static UploadPhase assembling() { return UploadPhase(Kind::Assembling); }
    static UploadPhase finalizing() { return UploadPhase(Kind::Finalizing); }
    static UploadPhase completed(const Transfer& transfer);
    static UploadPhase failed(const QString& message);
    static UploadPhase paused() { return UploadPhase(Kind::Paused); }

    Kind kind() const { return m_kind; }
    // The transfer of a `completed` phase; none for every other phase.
    const std::optional<Transfer>& transfer() const { return m_transfer; }
    // The message of a `failed` phase; empty for every other phase.
    const QString& message() const { return m_message; }

    // True while a job is under way: preparing, uploading, waiting for the network, assembling, finalizing,
    // or paused (it holds the place of the one job until it is resumed or cancelled).
    bool isActive() const;

    friend bool operator==(const UploadPhase&, const UploadPhase&) = default;

private:
    explicit UploadPhase(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::Idle;
    std::optional<Transfer> m_transfer;
    QString m_message;
};

// The one value that describes a running upload to the interface. Every field has a default, so a
// snapshot can be written with designated initializers naming only the fields that matter.
struct UploadProgressSnapshot
{
    Q_GADGET
    Q_PROPERTY(corvex::UploadPhase phase MEMBER phase CONSTANT)
    Q_PROPERTY(QString currentFileName MEMBER currentFileName CONSTANT)
    Q_PROPERTY(qint64 currentFileIndex MEMBER currentFileIndex CONSTANT)
    Q_PROPERTY(qint64 totalFiles MEMBER totalFiles CONSTANT)
    Q_PROPERTY(qint64 bytesUploaded MEMBER bytesUploaded CONSTANT)
    Q_PROPERTY(qint64 totalBytes MEMBER totalBytes CONSTANT)
    Q_PROPERTY(double fractionCompleted MEMBER fractionCompleted CONSTANT)
    Q_PROPERTY(double speedBytesPerSecond MEMBER speedBytesPerSecond CONSTANT)
    Q_PROPERTY(bool canRetry MEMBER canRetry CONSTANT)
    Q_PROPERTY(int percentInt READ percentInt CONSTANT)
    Q_PROPERTY(QString formattedSpeed READ formattedSpeed CONSTANT)
    Q_PROPERTY(QString formattedProgressBytes READ formattedProgressBytes CONSTANT)

public:
    UploadPhase phase{};
    QString currentFileName{};
    qint64 currentFileIndex = 0;
    qint64 totalFiles = 0;
    qint64 bytesUploaded = 0;
    qint64 totalBytes = 0;
    double fractionCompleted = 0;
    double speedBytesPerSecond = 0;
    bool canRetry = false;

    // Every field at its default: what the interface shows when no upload is under way.
    static UploadProgressSnapshot idle() { return {}; }

    // 0 to 100; halves round away from zero, anything below 0 or not a number gives 0.
    int percentInt() const;
    // "2.5 MB/s" or "102 KB/s" (1024-based, "." whatever the locale); empty at 1 byte/s or less.
    QString formattedSpeed() const;
    // "1.2 MB / 3.4 MB" in the current locale; empty while the total is unknown.
    QString formattedProgressBytes() const;

    friend bool operator==(const UploadProgressSnapshot&, const UploadProgressSnapshot&) = default;
};

} // namespace corvex

Q_DECLARE_METATYPE(corvex::UploadPhase)
Q_DECLARE_METATYPE(corvex::UploadProgressSnapshot)
