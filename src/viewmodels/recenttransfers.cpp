/*
 * Runs the asynchronous work on the recent transfers and keeps the rows of the model in step with
 * its outcome. The session token is handed in from outside, and without one a load or a revoke
 * returns at once. Each coroutine takes a QPointer to this object before it first waits, and
 * returns after the wait if the object is gone. The copied and revoking ids are held here and in
 * the model, and their setters write both. Failures leave as signals: sessionRejected() for a
 * refused session, failed() for the rest.
 */
#include "recenttransfers.h"

#include "platform/desktopservices.h"
#include "services/apiclient.h"
#include "services/failuredescription.h"
#include "viewmodels/browser.h"
#include "viewmodels/failurekind.h"
#include "viewmodels/preferences.h"

#include <QLoggingCategory>
#include <QPointer>

namespace corvex {

Q_LOGGING_CATEGORY(lcTransfers, "corvex.state.transfers", QtWarningMsg)

RecentTransfers::RecentTransfers(APIClient& apiClient, QObject* parent)
    : QObject(parent), m_apiClient(apiClient), m_transfers(new TransferListModel(this)),
      m_clock([] { return std::chrono::steady_clock::now(); })
{
    m_copiedBadgeTimer.setSingleShot(true);
    // A coarse timer may fire a little early, and the mark is meant to stay its full time.
    m_copiedBadgeTimer.setTimerType(Qt::PreciseTimer);
    m_copiedBadgeTimer.setInterval(copiedBadgeDuration);
    // The setter clears the id here and the mark in the model together, so the property and the
    // row agree.
    connect(&m_copiedBadgeTimer, &QTimer::timeout, this, [this] { setCopiedTransferId(std::nullopt); });
}

void RecentTransfers::setTransfers(const QList<Transfer>& transfers)
{
    // The model is filled before the signal, so a listener that calls transfers() reads the new
    // list.
    m_transfers->setTransfers(transfers);
    emit transfersChanged();
}

void RecentTransfers::setIsLoadingTransfers(bool loading)
{
    m_isLoadingTransfers = loading;
    emit isLoadingTransfersChanged();
}

void RecentTransfers::setCopiedTransferId(std::optional<qint64> id)
{
    m_copiedTransferId = id;
    m_transfers->setCopiedTransferId(id);
    emit copiedTransferIdChanged();
}

void RecentTransfers::setRevokingTransferId(std::optional<qint64> id)
{
    m_revokingTransferId = id;
    m_transfers->setRevokingTransferId(id);
    emit revokingTransferIdChanged();
}

QVariant RecentTransfers::copiedTransferIdValue() const
{
    // The test is for presence, not value, so an id of 0 would still be reported as an id.
    return m_copiedTransferId ? QVariant(*m_copiedTransferId) : QVariant();
}

QVariant RecentTransfers::revokingTransferIdValue() const
{
    return m_revokingTransferId ? QVariant(*m_revokingTransferId) : QVariant();
}

bool RecentTransfers::refreshedWithin(std::chrono::milliseconds interval) const
{
    // With no refresh so far this is false, so a first load goes ahead. The bound is exclusive:
    // for an interval of 3 s, a refresh 2.9 s ago counts and one exactly 3 s ago does not.
    return m_lastRefreshDate && m_clock() - *m_lastRefreshDate < interval;
}

QCoro::Task<> RecentTransfers::loadTransfers(bool force, std::optional<QString> explicitToken)
{
    const QPointer<RecentTransfers> self(this);
    // An explicit token wins over the session's. The local copy lives in the coroutine and stays
    // valid while the request is out.
    const std::optional<QString> token = explicitToken ? explicitToken : m_sessionToken;
    if (!token)
        co_return;
    if (!force && refreshedWithin(std::chrono::seconds(3)))
        co_return;

    setIsLoadingTransfers(true);
    std::optional<QList<Transfer>> loaded;
    // The exception is kept rather than handled in the catch block, so that success and failure
    // both pass the check of `self` before a member is touched.
    std::exception_ptr failure;
    try {
        loaded = co_await m_apiClient.fetchTransfers(*token, TransferListModel::maximumCount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (loaded) {
        qCDebug(lcTransfers) << "transfers loaded:" << loaded->size();
        setTransfers(*loaded);
        // A failed load leaves the date alone, so it does not hold back the next unforced one.
        m_lastRefreshDate = m_clock();
    } else if (isUnauthorizedFailure(failure)) {
        emit sessionRejected();
    } else {
        emit failed(describeFailure(failure));
    }
    setIsLoadingTransfers(false);
}

void RecentTransfers::addCreatedTransfer(const Transfer& transfer)
{
    // The copy is started and not awaited. Should it end before the row is listed, the mark still
    // shows, because the model keeps the id and compares it when the row is read.
    if (Preferences::autoCopyLink())
        copyLinkOf(transfer, {});
    QList<Transfer> listed = transfers();
    // An entry with the same id goes first, so the transfer is listed once: adding 5 to 7, 5, 3
    // gives 5, 7, 3.
    listed.removeIf([&](const Transfer& other) { return other.id == transfer.id; });
    listed.prepend(transfer);
    setTransfers(listed);
    // This counts as a refresh: an unforced load within the next 3 s returns without a request.
    m_lastRefreshDate = m_clock();
}

// ---- Row actions ----

void RecentTransfers::flashCopiedBadge(qint64 transferId)
{
    // A flash at 0 ms followed by another at 1000 ms clears the mark at 3200 ms, not at 2200 ms.
    setCopiedTransferId(transferId);
    m_copiedBadgeTimer.start();
}

// Both parameters are taken by value, because the coroutine may outlive the caller's arguments.
QCoro::Task<> RecentTransfers::copyLinkOf(Transfer transfer, QString activationToken)
{
    const QPointer<RecentTransfers> self(this);
    const bool copied = co_await DesktopServices::copyToPasteboard(transfer.downloadUrl);
    if (!self)
        co_return;
    if (copied) {
        qCDebug(lcTransfers) << "copy: marked copied";
        self->flashCopiedBadge(transfer.id);
        co_return;
    }
    qCDebug(lcTransfers) << "copy: the display refused the clipboard";
    if (!activationToken.isEmpty()) {
        // Stored before the signal, so that a popover activated by the signal's handler already
        // finds the copy. There is one slot: a later refused copy replaces an earlier one.
        self->m_copyWhenActive = std::move(transfer);
        emit self->popoverRequested(activationToken);
    }
}

void RecentTransfers::setPopoverActive(bool active)
{
    // The slot is emptied before the retry, so another activation does not repeat the copy. The
    // empty activation token keeps a second refusal from asking for the popover again.
    if (active && m_copyWhenActive)
        copyLinkOf(*std::exchange(m_copyWhenActive, std::nullopt), {});
}

void RecentTransfers::openInBrowser(const Transfer& transfer)
{
    browser::open(QUrl(transfer.downloadUrl, QUrl::StrictMode));
}

QCoro::Task<> RecentTransfers::revokeTransfer(Transfer transfer)
{
    const QPointer<RecentTransfers> self(this);
    if (!m_sessionToken)
        co_return;
    // One copy of the token serves both requests, even if the member changes during the wait.
    const QString token = *m_sessionToken;
    setRevokingTransferId(transfer.id);

    std::exception_ptr failure;
    try {
        co_await m_apiClient.revokeTransfer(token, transfer.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (!failure) {
        // The list is read after the wait, so changes made to it meanwhile are kept.
        QList<Transfer> remaining = transfers();
        remaining.removeIf([&](const Transfer& listed) { return listed.id == transfer.id; });
        setTransfers(remaining);
        // The balance and the limits may have changed; the revoke stands whatever this answers.
        std::optional<UserProfile> profile;
        try {
            profile = co_await m_apiClient.fetchProfile(token);
        } catch (...) {
        }
        if (!self)
            co_return;
        if (profile)
            emit profileFetched(*profile);
    } else if (isUnauthorizedFailure(failure)) {
        emit sessionRejected();
    } else {
        emit failed(describeFailure(failure));
    }
    // The row stays marked until the profile request has been answered too.
    setRevokingTransferId(std::nullopt);
}

} // namespace corvex
