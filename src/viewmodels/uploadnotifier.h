#pragma once

#include "models/transfer.h"
#include "platform/notificationservice.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace corvex {

// Announces an upload's end in a notification and turns the notification's buttons into requests: "Copy
// link" and "Open" for a new transfer, "Try again" for a failure, and a click on either to show the
// popover. A new transfer's notification also shows its link as a QR code where the server shows images.
// Whether to announce at all is for the caller to decide.
class UploadNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr auto copyLinkActionKey = "copy-link";
    static constexpr auto openActionKey = "open";
    static constexpr auto retryActionKey = "retry";

    explicit UploadNotifier(QObject* parent = nullptr);

    void announceTransfer(const Transfer& transfer);
    void announceFailure(const QString& description);

signals:
    // `activationToken` as for popoverRequested: where the compositor gives the clipboard only to the
    // focused window, it lets the popover take the focus for the copy.
    void copyLinkRequested(const corvex::Transfer& transfer, const QString& activationToken);
    void openRequested(const corvex::Transfer& transfer);
    void retryRequested();
    // `activationToken` lets the popover take the focus on Wayland; empty when the server sent none.
    void popoverRequested(const QString& activationToken);

private:
    // What a posted notification's buttons act on: its transfer, or none for a failure.
    using Subject = std::optional<Transfer>;

    QCoro::Task<> remember(QCoro::Task<std::optional<uint>> posting, Subject subject);
    void handleAction(uint notificationId, const QString& actionKey, const QString& activationToken);

    NotificationService m_service;
    // Notifications still on screen, by the server's id.
    QHash<uint, Subject> m_subjects;
};

} // namespace corvex
