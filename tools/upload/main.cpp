// corvex-upload: prepares files and folders as the app does, uploads them with the chunk uploader and, given
// a session token, creates the transfer. Results go to standard output as JSON, progress to standard error.

#include "cli/exitstatus.h"
#include "cli/interruptwatch.h"
#include "cli/progressreporter.h"
#include "cli/uploadrun.h"
#include "models/l10n.h"
#include "services/apiclient.h"
#include "services/failuredescription.h"
#include "services/localpath.h"
#include "services/rawarguments.h"
#include "services/uploadsession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

using namespace corvex;

namespace {

// What `main` reads from the command line and environment and hands to `run`. An unset `title` or
// `retentionDays` means that `run` picks the default, and an empty `token` means that the files
// are uploaded without creating a transfer.
struct Options
{
    QUrl baseURL;
    QString token;
    QList<QUrl> locations;
    std::optional<QString> title;
    std::optional<qint64> retentionDays;
    bool sendEmailReceipt = false;
};

// Messages go to standard error so that standard output holds nothing but the JSON result.
void printError(const QString& message)
{
    QTextStream(stderr) << "corvex-upload: " << message << Qt::endl;
}

QJsonObject toJson(const UploadedFileResult& file)
{
    return {{QStringLiteral("file_id"), file.fileId},
            {QStringLiteral("original_name"), file.originalName},
            {QStringLiteral("stored_name"), file.storedName},
            {QStringLiteral("file_size"), file.fileSize},
            {QStringLiteral("mime_type"), file.mimeType}};
}

// Prepares, uploads and, with a token, creates the transfer, then turns the outcome into an exit
// status. `options` is taken by value so that it lives in the coroutine's frame across every
// suspension. `watch` is only borrowed and must outlive the coroutine, which holds because `main`
// waits for the result.
QCoro::Task<int> run(Options options, InterruptWatch* watch)
{
    APIClient client(options.baseURL);
    // Declared after `client`, so it is destroyed before the client it was built on.
    UploadRun upload(client);
    // The client goes with the coroutine's frame, and with it this connection.
    QObject::connect(watch, &InterruptWatch::interrupted, &client, [&upload] { upload.cancel(); });
    ProgressReporter progress(stderr);
    // Carries the exception out of the handler, so that the reporting below runs after the handler
    // has ended.
    std::exception_ptr failure;
    try {
        QTextStream(stderr) << "preparing " << options.locations.size() << " item(s)" << Qt::endl;
        co_await upload.prepare(options.locations);
        // The callback refers to `progress` in this frame, which stays alive while the upload is
        // suspended.
        const QList<UploadedFileResult> files = co_await upload.upload(
            [&progress](const UploadProgressSnapshot& snapshot) { progress.report(snapshot); });
        // Ends the progress output before further messages follow. If creating the transfer then
        // fails, `finish` runs a second time below, and if preparing fails it runs without any
        // report before it, so it has to accept both.
        progress.finish();

        // The result is collected here and printed only once everything has succeeded. A failure
        // while creating the transfer therefore leaves standard output empty, even though the
        // files were uploaded.
        QJsonObject output{{QStringLiteral("session_id"), upload.sessionId()}};
        QJsonArray fileObjects;
        for (const UploadedFileResult& file : files)
            fileObjects.append(toJson(file));
        output.insert(QStringLiteral("files"), fileObjects);
        if (!options.token.isEmpty()) {
            QTextStream(stderr) << "creating the transfer" << Qt::endl;
            // The account's default costs an extra request, made only when no retention was given:
            // with `--retention-days 30` the profile is not fetched. Either way the value is set
            // before it is dereferenced below.
            if (!options.retentionDays) {
                const UserProfile profile = co_await client.fetchProfile(options.token, upload.aborter());
                options.retentionDays = profile.defaultRetentionDays;
            }
            const Transfer transfer = co_await upload.createTransfer(
                options.token, files, options.title.value_or(transferTitle(upload.items())),
                *options.retentionDays, options.sendEmailReceipt);
            output.insert(QStringLiteral("transfer"), transfer.toJson());
        }
        // The temporary stream flushes at the end of this statement, so the JSON is written before
        // the coroutine returns.
        QTextStream(stdout) << QJsonDocument(output).toJson(QJsonDocument::Indented);
        co_return exitstatus::success;
    } catch (...) {
        failure = std::current_exception();
    }
    progress.finish();
    // The watch's flag, not the exception's type, tells a cancellation from a failure. An
    // interrupt that comes too late to stop the work raises nothing, and the run still returns
    // success.
    printError(watch->isInterrupted() ? QStringLiteral("cancelled") : describeFailure(failure));
    co_return watch->isInterrupted() ? exitstatus::interrupted : exitstatus::failure;
}

// The first line of standard input, without its line end.
QString readTokenFromStdin()
{
    // Trimming also drops blanks around the token. At the end of input the result is empty, which
    // `main` rejects.
    QTextStream in(stdin);
    return in.readLine().trimmed();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvex-upload"));
    L10n::installTranslator(QLocale());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Uploads files and folders (folders as ZIP archives) to a Corvex service in resumable "
        "chunks and prints the uploaded files as JSON. With a session token it also creates the "
        "transfer and prints it.\n\n"
        "The session token is read, in this order, from standard input (--token-stdin), from "
        "--token, or from the environment variable CORVEX_UPLOAD_TOKEN. Prefer standard input: "
        "a token given with --token can be read by every user of this machine in the process "
        "list."));
    parser.addHelpOption();
    const QCommandLineOption baseURLOption(
        QStringLiteral("base-url"), QStringLiteral("The service's base URL (https, or http to loopback)."),
        QStringLiteral("URL"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
                                         QStringLiteral("Session token (visible to other users; see above)."),
                                         QStringLiteral("T"));
    const QCommandLineOption tokenStdinOption(QStringLiteral("token-stdin"),
                                              QStringLiteral("Read the session token from standard input."));
    const QCommandLineOption titleOption(
        QStringLiteral("title"),
        QStringLiteral("Title of the transfer (default: the first item's name, "
                       "with \"(+N)\" for the other items)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption retentionOption(QStringLiteral("retention-days"),
                                             QStringLiteral("Retention of the transfer in days (default: the "
                                                            "account's default)."),
                                             QStringLiteral("N"));
    const QCommandLineOption receiptOption(QStringLiteral("email-receipt"),
                                           QStringLiteral("Ask the service to e-mail a receipt."));
    parser.addOptions(
        {baseURLOption, tokenOption, tokenStdinOption, titleOption, retentionOption, receiptOption});
    parser.addPositionalArgument(QStringLiteral("items"), QStringLiteral("Files and folders to upload."),
                                 QStringLiteral("FILE|FOLDER..."));
    // The parser works on the text form, while paths and the title are later looked up as bytes
    // through this same object, so it has to stay in scope until then.
    const RawArguments arguments(argc, argv);
    // Ends the process itself on `--help` or an unknown option, so nothing below runs in those
    // cases.
    parser.process(arguments.text());

    Options options;
    // Strict mode rejects a malformed URL instead of repairing it: a space in the path makes it
    // invalid rather than becoming `%20`.
    options.baseURL = QUrl(parser.value(baseURLOption), QUrl::StrictMode);
    if (!parser.isSet(baseURLOption) || !options.baseURL.isValid()) {
        printError(QStringLiteral("--base-url URL is required (see --help)"));
        return exitstatus::usage;
    }
    if (parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("nothing to upload (see --help)"));
        return exitstatus::usage;
    }
    for (const QString& path : parser.positionalArguments())
        options.locations.append(localpath::toURL(localpath::standardized(arguments.bytesOf(path))));
    // Standard input wins when both options are given. Once either is present the environment
    // variable is not consulted, not even when the token turns out empty.
    if (parser.isSet(tokenStdinOption) || parser.isSet(tokenOption)) {
        options.token = parser.isSet(tokenStdinOption) ? readTokenFromStdin() : parser.value(tokenOption);
        // Asked for a transfer but given no token: uploading without creating it would pass for success.
        if (options.token.isEmpty()) {
            printError(QStringLiteral("the session token is empty (see --help)"));
            return exitstatus::usage;
        }
    } else {
        // An unset or empty variable is no error here: it leaves the token empty, and `run` only
        // uploads.
        options.token = qEnvironmentVariable("CORVEX_UPLOAD_TOKEN");
    }
    if (parser.isSet(titleOption))
        options.title = QString::fromUtf8(arguments.bytesOf(parser.value(titleOption)));
    if (parser.isSet(retentionOption)) {
        bool ok = false;
        // Base 10 only: `30` gives 30, while `7.5`, an empty value or a number beyond 64 bits
        // clears `ok`.
        options.retentionDays = parser.value(retentionOption).toLongLong(&ok);
        if (!ok) {
            printError(QStringLiteral("--retention-days takes a whole number of days"));
            return exitstatus::usage;
        }
    }
    options.sendEmailReceipt = parser.isSet(receiptOption);

    // Installed before `run` starts so that an interrupt during preparation is noticed too.
    InterruptWatch watch;
    if (!watch.install()) {
        printError(QStringLiteral("cannot set up signal handling"));
        return exitstatus::failure;
    }
    // Runs an event loop until the coroutine finishes, so no `app.exec()` is needed, and keeps
    // `watch` alive for all that time.
    return QCoro::waitFor(run(options, &watch));
}
