// corvex-upload: prepares files and folders as the app does, uploads them with the chunk uploader and, given
// a session token, creates the transfer. Results go to standard output as JSON, progress to standard error.

#include "models/l10n.h"
#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/chunkuploader.h"
#include "services/failuredescription.h"
#include "services/folderarchiver.h"
#include "services/localpath.h"
#include "services/rawarguments.h"
#include "services/uploadsession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTextStream>
#include <QtConcurrentRun>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace corvex;

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;

struct Options
{
    QUrl baseURL;
    QString token;
    QList<QUrl> locations;
    std::optional<QString> title;
    std::optional<qint64> retentionDays;
    bool sendEmailReceipt = false;
};

// Ctrl-C and SIGTERM cancel the upload, so that the temporary archives are still removed. The handler
// only writes to a socket; the event loop does the rest.
int signalSockets[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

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

// One line per whole percent, phase or file, so that a long upload prints a few hundred lines at most. The
// uploader keeps copies of its callback, so the printer's memory lives outside it.
struct ProgressPrinter
{
    std::tuple<UploadPhase::Kind, qint64, int> last{UploadPhase::Kind::idle, -1, -1};

    void print(const UploadProgressSnapshot& snapshot)
    {
        const auto key =
            std::make_tuple(snapshot.phase.kind(), snapshot.currentFileIndex, snapshot.percentInt());
        if (key == last)
            return;
        last = key;
        const char* phase =
            snapshot.phase.kind() == UploadPhase::Kind::assembling ? "assembling" : "uploading";
        QTextStream(stderr) << phase << ' ' << snapshot.percentInt() << "% "
                            << snapshot.formattedProgressBytes() << ' ' << snapshot.formattedSpeed() << ' '
                            << snapshot.currentFileName << " (" << snapshot.currentFileIndex + 1 << '/'
                            << snapshot.totalFiles << ')' << Qt::endl;
    }
};

QCoro::Task<int> run(Options options, bool* interrupted, ChunkUploader** activeUploader)
{
    APIClient client(options.baseURL);
    QList<PreparedUploadItem> items;
    std::exception_ptr failure;
    try {
        // Archives left by a run that ended abruptly, killed say; those of running processes are held and
        // stay.
        co_await QtConcurrent::run(&FolderArchiver::removeLeftoverArchives);
        QTextStream(stderr) << "preparing " << options.locations.size() << " item(s)" << Qt::endl;
        items = co_await FolderArchiver::prepareItemsInBackground(options.locations);
        if (*interrupted)
            throw Cancelled();

        const QString sessionId = makeUploadSessionId();
        ChunkUploader uploader(client);
        *activeUploader = &uploader;
        ProgressPrinter printer;
        QList<UploadedFileResult> files;
        try {
            files = co_await uploader.upload(
                items, sessionId,
                [&printer](const UploadProgressSnapshot& snapshot) { printer.print(snapshot); });
        } catch (...) {
            failure = std::current_exception();
        }
        *activeUploader = nullptr;
        if (failure)
            std::rethrow_exception(failure);

        QJsonObject output{{QStringLiteral("session_id"), sessionId}};
        QJsonArray fileObjects;
        for (const UploadedFileResult& file : files)
            fileObjects.append(toJson(file));
        output.insert(QStringLiteral("files"), fileObjects);
        if (!options.token.isEmpty()) {
            QTextStream(stderr) << "creating the transfer" << Qt::endl;
            if (!options.retentionDays) {
                const UserProfile profile = co_await client.fetchProfile(options.token);
                options.retentionDays = profile.defaultRetentionDays;
            }
            const Transfer transfer = co_await client.createDesktopTransfer(
                options.token, sessionId, files, options.title.value_or(transferTitle(items)),
                *options.retentionDays, options.sendEmailReceipt);
            output.insert(QStringLiteral("transfer"), transfer.toJson());
        }
        FolderArchiver::cleanup(items);
        QTextStream(stdout) << QJsonDocument(output).toJson(QJsonDocument::Indented);
        co_return 0;
    } catch (...) {
        failure = std::current_exception();
    }
    FolderArchiver::cleanup(items);
    printError(describeFailure(failure));
    co_return *interrupted ? exitInterrupted : exitFailure;
}

// The first line of standard input, without its line end.
QString readTokenFromStdin()
{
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
    const RawArguments arguments(argc, argv);
    parser.process(arguments.text());

    Options options;
    options.baseURL = QUrl(parser.value(baseURLOption), QUrl::StrictMode);
    if (!parser.isSet(baseURLOption) || !options.baseURL.isValid()) {
        printError(QStringLiteral("--base-url URL is required (see --help)"));
        return exitUsage;
    }
    if (parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("nothing to upload (see --help)"));
        return exitUsage;
    }
    for (const QString& path : parser.positionalArguments())
        options.locations.append(localpath::toURL(localpath::standardized(arguments.bytesOf(path))));
    if (parser.isSet(tokenStdinOption) || parser.isSet(tokenOption)) {
        options.token = parser.isSet(tokenStdinOption) ? readTokenFromStdin() : parser.value(tokenOption);
        // Asked for a transfer but given no token: uploading without creating it would pass for success.
        if (options.token.isEmpty()) {
            printError(QStringLiteral("the session token is empty (see --help)"));
            return exitUsage;
        }
    } else {
        options.token = qEnvironmentVariable("CORVEX_UPLOAD_TOKEN");
    }
    if (parser.isSet(titleOption))
        options.title = QString::fromUtf8(arguments.bytesOf(parser.value(titleOption)));
    if (parser.isSet(retentionOption)) {
        bool ok = false;
        options.retentionDays = parser.value(retentionOption).toLongLong(&ok);
        if (!ok) {
            printError(QStringLiteral("--retention-days takes a whole number of days"));
            return exitUsage;
        }
    }
    options.sendEmailReceipt = parser.isSet(receiptOption);

    bool interrupted = false;
    ChunkUploader* activeUploader = nullptr;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0) {
        printError(QStringLiteral("cannot set up signal handling"));
        return exitFailure;
    }
    QSocketNotifier signalNotifier(signalSockets[1], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalSockets[1], &byte, 1);
        interrupted = true;
        if (activeUploader)
            activeUploader->cancel();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    return QCoro::waitFor(run(options, &interrupted, &activeUploader));
}
