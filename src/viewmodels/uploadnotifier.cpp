/*
 * Posts a notification when an upload ends and turns the user's click on it into a signal. Posting
 * is asynchronous: once the server's id arrives, it is stored in a hash with the transfer, or with
 * nullopt for a failure. A later action is looked up there by id, and the stored subject decides
 * which signals it can raise.
 */
#include "uploadnotifier.h"

#include "models/l10n.h"

#include <QPointer>

namespace corvex {

namespace {

NotificationAction showPopoverAction()
{
    return {QString::fromLatin1(NotificationService::defaultActionKey), L10n::tr("menu_open_popover")};
}

} // namespace

UploadNotifier::UploadNotifier(QObject* parent) : QObject(parent)
{
    connect(&m_service, &NotificationService::actionInvoked, this, &UploadNotifier::handleAction);
    // Without this, the hash would keep a Transfer for notifications long gone, until the notifier
    // is destroyed.
    connect(&m_service, &NotificationService::notificationClosed, this,
            [this](uint notificationId) { m_subjects.remove(notificationId); });
}

void UploadNotifier::announceTransfer(const Transfer& transfer)
{
    const QList<NotificationAction> actions = {
        showPopoverAction(),
        {QString::fromLatin1(copyLinkActionKey), L10n::tr("copy_link")},
        {QString::fromLatin1(openActionKey), L10n::tr("notif_action_open")},
    };
    // The subject holds its own copy of the transfer, so the buttons still act on this one after a
    // newer upload.
    remember(NotificationService::postUploadCompleted(transfer.title, transfer.downloadUrl, actions),
             transfer);
}

void UploadNotifier::announceFailure(const QString& description)
{
    const QList<NotificationAction> actions = {
        showPopoverAction(),
        {QString::fromLatin1(retryActionKey), L10n::tr("notif_action_retry")},
    };
    remember(NotificationService::postUploadFailed(description, actions), std::nullopt);
}

// Runs on by itself once dropped; the notifier may be gone when the server answers.
QCoro::Task<> UploadNotifier::remember(QCoro::Task<std::optional<uint>> posting, Subject subject)
{
    const QPointer<UploadNotifier> self(this);
    const std::optional<uint> notificationId = co_await std::move(posting);
    // Without an id, no later action could be matched, so nothing is stored.
    if (self && notificationId)
        self->m_subjects.insert(*notificationId, std::move(subject));
}

void UploadNotifier::handleAction(uint notificationId, const QString& actionKey,
                                  const QString& activationToken)
{
    // Other programs' notifications share the server and its ids.
    const auto found = m_subjects.constFind(notificationId);
    if (found == m_subjects.cend())
        return;
    const Subject& subject = *found;
    // Tested without looking at the subject, as both kinds offer it. The other keys must fit the
    // subject: "retry" on a transfer's notification emits nothing.
    if (actionKey == QLatin1String(NotificationService::defaultActionKey))
        emit popoverRequested(activationToken);
    else if (subject && actionKey == QLatin1String(copyLinkActionKey))
        emit copyLinkRequested(*subject, activationToken);
    else if (subject && actionKey == QLatin1String(openActionKey))
        emit openRequested(*subject);
    else if (!subject && actionKey == QLatin1String(retryActionKey))
        emit retryRequested();
}

} // namespace corvex
