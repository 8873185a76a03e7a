#pragma once

#include "models/transfer.h"
#include "models/userprofile.h"
#include "viewmodels/transferlistmodel.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

namespace corvex {

class APIClient;

// The recent transfers and what a row offers: copy the link (with the copied mark), open it, revoke it. The
// list is loaded with the session's token, which the session hands in as it changes.
class RecentTransfers : public QObject
{
    Q_OBJECT
    // The rows follow every assignment of the list; the model itself never changes.
    Q_PROPERTY(corvex::TransferListModel* transfers READ transferModel CONSTANT)
    Q_PROPERTY(bool isLoadingTransfers READ isLoadingTransfers NOTIFY isLoadingTransfersChanged)
    // Transfer ids, or undefined when none.
    Q_PROPERTY(QVariant copiedTransferId READ copiedTransferIdValue NOTIFY copiedTransferIdChanged)
    Q_PROPERTY(QVariant revokingTransferId READ revokingTransferIdValue NOTIFY revokingTransferIdChanged)

public:
    // What the 3 s and 5 s refresh rules measure elapsed time with; tests replace it.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds copiedBadgeDuration{2200};

    explicit RecentTransfers(APIClient& apiClient, QObject* parent = nullptr);

    const QList<Transfer>& transfers() const { return m_transfers->transfers(); }
    TransferListModel* transferModel() const { return m_transfers; }
    void setTransfers(const QList<Transfer>& transfers);
    bool isLoadingTransfers() const { return m_isLoadingTransfers; }
    std::optional<qint64> copiedTransferId() const { return m_copiedTransferId; }
    std::optional<qint64> revokingTransferId() const { return m_revokingTransferId; }

    void setSessionToken(const std::optional<QString>& token) { m_sessionToken = token; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    bool refreshedWithin(std::chrono::milliseconds interval) const;

    QCoro::Task<> loadTransfers(bool force, std::optional<QString> explicitToken);
    // A transfer the app just made goes first, its link copied when the user wants that.
    void addCreatedTransfer(const Transfer& transfer);

    Q_INVOKABLE void copyLink(const corvex::Transfer& transfer) { copyLinkOf(transfer, {}); }
    // Copies the link and marks it copied once the clipboard holds it. Where the compositor refuses the
    // clipboard to a window without the focus, `activationToken` (from a click in a notification) lets the
    // popover take the focus, and the copy is tried again when it has it.
    QCoro::Task<> copyLinkOf(Transfer transfer, QString activationToken);
    // Whether the popover is the active window: a copy waiting for the focus is tried again once it is.
    void setPopoverActive(bool active);
    Q_INVOKABLE void openInBrowser(const corvex::Transfer& transfer);
    QCoro::Task<> revokeTransfer(Transfer transfer);
    // QML cannot wait for a coroutine: this starts one, which then runs to its end by itself.
    Q_INVOKABLE void startRevokeTransfer(const corvex::Transfer& transfer) { revokeTransfer(transfer); }

signals:
    // Every assignment of the list (the model's own signals say what changed).
    void transfersChanged();
    void isLoadingTransfersChanged();
    void copiedTransferIdChanged();
    void revokingTransferIdChanged();
    // For the banner.
    void failed(const QString& description);
    void sessionRejected();
    // The profile fetched after a revoke, whose balance and limits may have changed.
    void profileFetched(const corvex::UserProfile& profile);
    // The popover should take the focus for a copy; `activationToken` lets it on Wayland.
    void popoverRequested(const QString& activationToken);

private:
    void setIsLoadingTransfers(bool loading);
    void setCopiedTransferId(std::optional<qint64> id);
    void setRevokingTransferId(std::optional<qint64> id);
    void flashCopiedBadge(qint64 transferId);
    QVariant copiedTransferIdValue() const;
    QVariant revokingTransferIdValue() const;

    APIClient& m_apiClient;
    TransferListModel* m_transfers;
    std::optional<QString> m_sessionToken;
    bool m_isLoadingTransfers = false;
    std::optional<qint64> m_copiedTransferId;
    std::optional<qint64> m_revokingTransferId;
    // A copy that waits for the popover to take the focus.
    std::optional<Transfer> m_copyWhenActive;
    // None stands for the distant past.
    std::optional<std::chrono::steady_clock::time_point> m_lastRefreshDate;
    // Clears the copied mark; every flash restarts it, so an earlier flash never clears a later mark.
    QTimer m_copiedBadgeTimer;
    Clock m_clock;
};

} // namespace corvex
