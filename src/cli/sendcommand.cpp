/*
 * Carries `corvex send` from its arguments to an exit status. run() deals with everything that
 * needs no network: the clipboard child, the options, the stored session and the signal watch. It
 * then waits for the coroutine send(), which fetches the profile, prepares the items, uploads
 * them, creates the transfer and announces its link. An exception from any of these steps ends in
 * one catch, and reportFailure() turns it into a message and a status. Standard output carries
 * only the link or the help text, so a script can capture it; messages and progress go to standard
 * error.
 */
#include "cli/sendcommand.h"

#include "app/applicationservice.h"
#include "cli/clipboardowner.h"
#include "cli/exitstatus.h"
#include "cli/interruptwatch.h"
#include "cli/progressreporter.h"
#include "cli/sendoptions.h"
#include "cli/uploadrun.h"
#include "models/l10n.h"
#include "platform/keychainservice.h"
#include "services/apiclient.h"
#include "services/failuredescription.h"
#include "services/localpath.h"
#include "services/uploadsession.h"
#include "viewmodels/preferences.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>
#include <cstring>

namespace corvex {

namespace {

void printError(const QString& message)
{
    std::fprintf(stderr, "corvex send: %s\n", message.toUtf8().constData());
}

void printNotSignedIn(const QString& reason)
{
    // The reason must be a full sentence with its full stop, because the advice follows it
    // directly.
    printError(reason + QStringLiteral(" Sign in with Corvex (open it from the tray, or run corvex), then "
                                       "send again."));
}

// A failure in a run: the status it exits with, after its message was printed.
int reportFailure(std::exception_ptr failure, bool interrupted)
{
    // Whatever the interrupted step threw: an aborted call fails as one that ran out of time.
    if (interrupted) {
        printError(QStringLiteral("cancelled"));
        return exitstatus::interrupted;
    }
    // Rethrown only to learn its type. An unauthorized APIError returns from here; every other
    // exception falls through to the general message below.
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        if (error.kind() == APIError::Kind::unauthorized) {
            printNotSignedIn(error.errorDescription());
            return exitstatus::notSignedIn;
        }
    } catch (...) {
    }
    printError(describeFailure(failure));
    return exitstatus::failure;
}

// The link to the clipboard and the new transfer to the tray app's list. The running app keeps the
// clipboard for as long as it runs; without it a child process of ours does. Failing to copy leaves the
// link printed and the run successful.
void announce(const QString& link, bool copyLink)
{
    ApplicationService runningApp;
    // Asked for even with --no-copy, since the app's list should show the transfer either way. The
    // answer also tells whether an app is running.
    const bool appRuns = runningApp.requestAction(ApplicationService::reloadTransfersAction);
    if (!copyLink)
        return;
    // An app that runs but does not take the link is no end to it: the child process below is
    // tried next.
    if (appRuns && runningApp.requestAction(ApplicationService::copyLinkAction, {link}))
        return;
    if (!ClipboardOwner::hasDisplay()) {
        printError(QStringLiteral("no display: the link was not copied"));
    } else if (!ClipboardOwner::hand(link)) {
        printError(QStringLiteral("the display refused the clipboard: the link was not copied (start "
                                  "Corvex to copy links on this desktop)"));
    }
}

// Options and token are taken by value, so the coroutine's frame owns them across each suspension.
// The watch is only pointed to and must outlive the task.
QCoro::Task<int> send(SendOptions options, QString token, InterruptWatch* watch)
{
    APIClient client(APIClient::configuredBaseURL());
    UploadRun run(client);
    // The client goes with the coroutine's frame, and with it this connection.
    QObject::connect(watch, &InterruptWatch::interrupted, &client, [&run] { run.cancel(); });
    ProgressReporter progress(stderr);
    // Carries the exception out of the catch block, so that the bar is cleared before the message
    // is printed.
    std::exception_ptr failure;
    try {
        // Comes first because the profile holds the limits: a refused --days then ends the run
        // before any folder is zipped.
        const UserProfile profile = co_await client.fetchProfile(token, run.aborter());
        if (options.retentionDays) {
            if (const auto refusal =
                    SendOptions::checkRetention(*options.retentionDays, profile.allowedRetentionDays())) {
                printError(*refusal);
                co_return exitstatus::usage;
            }
        }
        const qint64 retentionDays = options.retentionDays.value_or(Preferences::retentionDaysFor(profile));

        // Shown before prepare() starts, so the terminal is not silent meanwhile. first() needs a
        // non-empty list, which SendOptions::parse() ensures by refusing a command line without
        // paths.
        progress.report({.phase = UploadPhase::preparing(),
                         .currentFileName = localpath::displayName(
                             localpath::fileName(localpath::fromURL(options.locations.first()))),
                         .totalFiles = options.locations.size()});
        co_await run.prepare(options.locations);
        // Sits between prepare() and upload(), so the total is held against the plan's maximum
        // before the upload starts.
        checkSizeLimit(totalSize(run.items()), profile.maxFileSizeBytes);
        const QList<UploadedFileResult> files = co_await run.upload(
            [&progress](const UploadProgressSnapshot& snapshot) { progress.report(snapshot); });
        // 0.99 keeps the bar just short of full, 29 cells of 30, until the transfer exists.
        progress.report({.phase = UploadPhase::finalizing(), .fractionCompleted = 0.99});
        const Transfer transfer =
            co_await run.createTransfer(token, files, options.title.value_or(transferTitle(run.items())),
                                        retentionDays, Preferences::sendEmailReceipt());
        // The bar goes before the link is printed, as both streams may share one terminal.
        progress.finish();
        std::fprintf(stdout, "%s\n", transfer.downloadUrl.toUtf8().constData());
        // Standard output is buffered when it is a pipe, and announce() can wait seconds for the
        // clipboard child; the link should be out before that.
        std::fflush(stdout);
        announce(transfer.downloadUrl, options.copyLink);
        co_return exitstatus::success;
    } catch (...) {
        failure = std::current_exception();
    }
    progress.finish();
    co_return reportFailure(failure, watch->isInterrupted());
}

} // namespace

bool SendCommand::isRequested(int argc, const char* const argv[])
{
    return argc >= 2 && std::strcmp(argv[1], "send") == 0;
}

int SendCommand::run(int argc, char* argv[])
{
    // Must come before the QCoreApplication below: serve() creates a QGuiApplication, and a
    // process can hold only one application object.
    if (argc == 3 && std::strcmp(argv[2], ClipboardOwner::serveArgument) == 0)
        return ClipboardOwner::serve(argc, argv);

    QCoreApplication app(argc, argv);
    // Qt derives its default settings and data locations from these two names, so they are set
    // before the steps below.
    QCoreApplication::setOrganizationName(QStringLiteral("corvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvex"));
    // The failure texts are the app's, in the user's language.
    L10n::installTranslator(QLocale());

    // Without "send": the options follow the program's name.
    QList<const char*> arguments{argv[0]};
    // Starts at 2 to skip "send": `corvex send a b` is parsed as {corvex, a, b}.
    for (int index = 2; index < argc; ++index)
        arguments.append(argv[index]);
    // Parsed before the session is looked up, so help and usage errors need no sign-in. Once both
    // checks below have passed, only SendOptions is left in the variant, which the std::get at the
    // end relies on.
    const SendOptions::Parsed parsed = SendOptions::parse(int(arguments.size()), arguments.data());
    if (const auto* help = std::get_if<SendOptions::Help>(&parsed)) {
        std::fputs(help->text.toUtf8().constData(), stdout);
        return exitstatus::success;
    }
    if (const auto* error = std::get_if<SendOptions::UsageError>(&parsed)) {
        printError(error->message + QStringLiteral(" (see corvex send --help)"));
        return exitstatus::usage;
    }

    const std::optional<QString> token = KeychainService::loadSessionToken();
    // An empty token counts as no session.
    if (!token || token->isEmpty()) {
        printNotSignedIn(QStringLiteral("Not signed in."));
        return exitstatus::notSignedIn;
    }
    InterruptWatch watch;
    if (!watch.install()) {
        printError(QStringLiteral("cannot watch for Ctrl-C"));
        return exitstatus::failure;
    }
    // Runs an event loop until the coroutine ends, which also delivers the signal watch's
    // notifications. As it blocks, the local watch outlives the task.
    return QCoro::waitFor(send(std::get<SendOptions>(parsed), *token, &watch));
}

} // namespace corvex
