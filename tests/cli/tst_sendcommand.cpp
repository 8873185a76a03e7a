/*
 * Runs the real `corvex send` as a child process against a local service and judges it from
 * outside: exit status, standard output, standard error, the requests the service saw and the
 * archives left on disk. The test files are made once; before each test or data row the service is
 * reset, a fresh token is obtained and stored in the keyring, and the child finds its session
 * there. Tests that need the result use a blocking run, while those that act on a live process
 * first bring it to an upload that cannot finish.
 */
#include "coroutest.h"
#include "localservice.h"
#include "platform/keychainservice.h"
#include "services/apiclient.h"
#include "services/folderarchiver.h"
#include "watchdog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

// The account that is signed in, stored in the keyring and named in the rows that change a plan or
// a limit; the three must agree, or a row would alter an account the command does not use.
const QString email = QStringLiteral("cli@example.com");
// A step of a run on a loaded machine; far below the watchdog's limit, so a hang is reported, not aborted.
constexpr int stepTimeoutMs = 60000;

// What the keyring holds when the command starts.
enum class Session
{
    // The token the service handed out for this test.
    signedIn,
    none,
    // An entry is present, but its token is not the one the service issued, so the refusal comes
    // from the service and not from an empty keyring.
    rejected
};

// Requests that reached the service on `path`.
int requestsTo(LocalService& service, const QString& path)
{
    // The path is compared as a whole and each comparison adds 0 or 1, so a longer path with the
    // same beginning is not counted.
    int count = 0;
    for (const QJsonValue& request : service.requests())
        count += request[u"path"].toString() == path;
    return count;
}

// Reads an entry of Linux's /proc for a process. A file that cannot be opened gives the same empty
// array as an empty file, so a caller must first look for something it knows to be there before it
// concludes that something else is absent.
QByteArray procFile(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Lets the enum be the type of a test data column. The macro specialises a Qt template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Session)

// `corvex send` as a script runs it: the session from a real keyring on a private bus, the local service,
// standard output and standard error read as pipes, no display.
class TestSendCommand : public QObject
{
    Q_OBJECT

    LocalService m_service;
    // Working directory of the command, which is why the tests can pass bare names such as
    // `notes.txt`. It is deleted with the test object.
    QTemporaryDir m_files;
    // Replaced before each test; a token kept from an earlier one would not belong to the current
    // sign-in.
    QString m_token;

    struct Run
    {
        // -1 stands for an end that was not a normal exit, such as the kill after a timeout, so it
        // cannot be taken for one of the statuses the tests expect.
        int exitCode = -1;
        QString output;
        QString errors;
    };

    // Clears first, so that `none` really leaves no session and the other two states do not build
    // on an older entry.
    void storeSession(Session session)
    {
        KeychainService::clearSession();
        if (session == Session::signedIn)
            KeychainService::saveSessionToken(m_token, email);
        else if (session == Session::rejected)
            KeychainService::saveSessionToken(QStringLiteral("0123456789abcdef"), email);
    }

    // Starts the command and returns without waiting; the caller owns the process and has to wait
    // for its end.
    void startSend(QProcess& process, const QStringList& arguments)
    {
        // The child gets the test's own environment with one variable added, so it runs in the
        // same surroundings as the code that filled the keyring.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVEX_BASE_URL"), m_service.baseUrl().toString());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_files.path());
        process.start(QStringLiteral(CORVEX_APP_PATH), QStringList{QStringLiteral("send")} + arguments);
        // The command sees end of file on its standard input and cannot sit waiting for a script
        // to type something.
        process.closeWriteChannel();
    }

    // Runs the command to its end and collects what it left. Waiting also drains both pipes, so a
    // child with much to say does not block on a full one.
    Run send(const QStringList& arguments)
    {
        QProcess process;
        startSend(process, arguments);
        if (!process.waitForFinished(stepTimeoutMs)) {
            process.kill();
            // After the kill a second wait is needed, so that the exit status and the last output
            // are in before they are read.
            process.waitForFinished();
        }
        // An exit code means something only after a normal exit; a process ended by a signal
        // reports a crash instead.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Asks the service itself, so the printed link can be checked against a source other than the
    // command's own output.
    QList<Transfer> transfers()
    {
        APIClient client(m_service.baseUrl());
        return blockOn(client.fetchTransfers(m_token, 5));
    }

    // Names in the folder where folders to be sent are packed. A folder that does not exist yet
    // lists as empty, which the tests accept as nothing left behind.
    static QStringList archives()
    {
        return QDir(FolderArchiver::uploadsFolderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // A send of a folder and a large file whose chunks the service never answers, started and seen uploading.
    // What it wrote on standard error goes to `errors`.
    void startStalledSend(QProcess& process, QByteArray& errors)
    {
        // The high count keeps the fault in place when chunks are asked for again, so the upload
        // cannot slip through while a test is looking at it.
        QVERIFY(m_service.addFault(
            {{"path", "/api/upload_chunk.php"}, {"action", "upload"}, {"count", 1000}, {"stall", true}}));
        startSend(process,
                  {QStringLiteral("--no-copy"), QStringLiteral("Photos"), QStringLiteral("large.bin")});
        QVERIFY(process.waitForStarted());
        // Each poll takes what has newly arrived and appends it, because the text may come in
        // pieces and one read alone could cut the marker in two. The leading newline asks for a
        // line before the upload line. A process that has ended also stops the loop, so an early
        // failure does not cost the whole timeout.
        QTRY_VERIFY_WITH_TIMEOUT((errors += process.readAllStandardError()).contains("\nuploading ") ||
                                     process.state() != QProcess::Running,
                                 stepTimeoutMs);
        // Tells the two ways out of the loop apart: a command that gave up early fails here.
        QCOMPARE(process.state(), QProcess::Running);
        // The folder's archive is there while its upload runs.
        QCOMPARE(archives().size(), 1);
    }

private slots:
    // Runs once before the tests, which only read these files. The photo lies one level down, so
    // sending `Photos` has to pack a nested folder.
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(m_service.start());
        QDir files(m_files.path());
        QVERIFY(files.mkpath(QStringLiteral("Photos/2024")));
        for (const auto& [name, size] :
             {std::pair{"notes.txt", 3000}, std::pair{"Photos/2024/a.jpg", 5000}}) {
            QFile file(files.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(size, 'n')) == size);
        }
        // Sparse: four chunks that cost no disk.
        QFile large(files.filePath(QStringLiteral("large.bin")));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(40 * 1024 * 1024));
    }

    // Runs before each test function and each data row. The sign-in follows the reset, so the
    // token belongs to the state the test will use.
    void init()
    {
        m_service.reset();
        m_token = m_service.signIn(email);
        QVERIFY(!m_token.isEmpty());
        storeSession(Session::signedIn);
    }

    // The successful run, seen from a script: standard output holds the link and a newline and
    // nothing else.
    void printsTheLinkOfTheTransferMade()
    {
        // Three times the limit of a single step, so a step that hangs is reported by its own
        // timeout first.
        const Watchdog watchdog(180s);
        const Run run = send({QStringLiteral("--title"), QStringLiteral("  Q3 figures "),
                              QStringLiteral("--days"), QStringLiteral("3"), QStringLiteral("--no-copy"),
                              QStringLiteral("notes.txt"), QStringLiteral("Photos")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        const QList<Transfer> made = transfers();
        QCOMPARE(made.size(), 1);
        QCOMPARE(run.output, made.first().downloadUrl + u'\n');
        // The spaces around the title given on the command line are gone.
        QCOMPARE(made.first().title, u"Q3 figures");
        QCOMPARE(made.first().retentionDays, 3);
        // The folder counts as one file, its archive, next to `notes.txt`.
        QCOMPARE(made.first().filesCount, 2);
        QVERIFY(archives().isEmpty());
    }

    // Standard error is a pipe here: lines of a log, no bar redrawn with carriage returns.
    void progressIsPlainLinesOnAPipe()
    {
        const Watchdog watchdog(180s);
        const Run run =
            send({QStringLiteral("--no-copy"), QStringLiteral("large.bin"), QStringLiteral("notes.txt")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QVERIFY(!run.errors.contains(u'\r'));
        // The escape character starts terminal control sequences, which would litter a log.
        QVERIFY(!run.errors.contains(u'\x1b'));
        const QStringList lines = run.errors.split(u'\n', Qt::SkipEmptyParts);
        // Whole-line patterns: a line such as `uploading 25% ... (1/2)` passes, anything extra on
        // it must fit the middle part. A preparing line is accepted for `large.bin` alone.
        static const QRegularExpression progressLine(
            QStringLiteral("^(preparing large\\.bin \\(1/2\\)|uploading \\d+% .* \\(\\d/2\\)|"
                           "assembling 99% .* \\(\\d/2\\)|creating the transfer)$"));
        for (const QString& line : lines)
            QVERIFY2(progressLine.match(line).hasMatch(), qPrintable(line));
        QVERIFY(lines.first().startsWith(u"preparing"));
        // The pattern allows upload lines but does not demand one; this does.
        QVERIFY(run.errors.contains(u"\nuploading "));
        QCOMPARE(lines.last(), u"creating the transfer");
    }

    // Each row sets up a session, arguments, an optional fault and an optional account change,
    // then names the status and a part of the error text. Status 1 is a failed file or service, 2
    // a refused command line, 3 a session that is absent or rejected, 0 a success.
    void failuresExitWithTheirStatus_data()
    {
        QTest::addColumn<Session>("session");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QJsonObject>("account");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QStringList file{QStringLiteral("notes.txt")};

        QTest::newRow("not signed in") << Session::none << file << QJsonObject() << QJsonObject() << 3
                                       << u"Not signed in. Sign in with Corvex"_qs;
        QTest::newRow("session rejected") << Session::rejected << file << QJsonObject() << QJsonObject() << 3
                                          << u"Session expired. Please sign in again. Sign in with Corvex"_qs;
        QTest::newRow("missing file") << Session::signedIn << QStringList{u"gone.txt"_qs} << QJsonObject()
                                      << QJsonObject() << 1 << u"gone.txt: No such file or directory"_qs;
        // The text of the service's own answer has to reach the user, not just the status 503.
        QTest::newRow("service error") << Session::signedIn << file
                                       << QJsonObject{{"path", "/api/desktop/create_transfer.php"},
                                                      {"status", 503},
                                                      {"body", R"({"error": "Maintenance until noon"})"}}
                                       << QJsonObject() << 1 << u"Maintenance until noon"_qs;
        // `notes.txt` has 3000 bytes, three times the limit set here.
        QTest::newRow("over the plan's size limit")
            << Session::signedIn << file << QJsonObject()
            << QJsonObject{{"email", email}, {"max_file_size_bytes", 1000}} << 1 << u"too large"_qs;
        QTest::newRow("days the plan does not offer")
            << Session::signedIn << (QStringList{u"--days"_qs, u"30"_qs} + file) << QJsonObject()
            << QJsonObject() << 2
            << u"--days 30 is not offered by your plan; choose one of 1, 3, 5, 7, 10"_qs;
        // The same `--days 30` as in the row above, accepted once the account is on the pro plan.
        // The empty message matches whatever was written.
        QTest::newRow("days of a paid plan")
            << Session::signedIn << (QStringList{u"--days"_qs, u"30"_qs, u"--no-copy"_qs} + file)
            << QJsonObject() << QJsonObject{{"email", email}, {"plan", "pro"}} << 0 << QString();
        QTest::newRow("days not a number")
            << Session::signedIn << (QStringList{u"--days"_qs, u"soon"_qs} + file) << QJsonObject()
            << QJsonObject() << 2 << u"--days takes"_qs;
        // Two spaces are trimmed away like those around a real title, and nothing is left.
        QTest::newRow("blank title") << Session::signedIn << (QStringList{u"--title"_qs, u"  "_qs} + file)
                                     << QJsonObject() << QJsonObject() << 2
                                     << u"--title must not be empty"_qs;
        QTest::newRow("title of two lines")
            << Session::signedIn << (QStringList{u"--title"_qs, u"a\nb"_qs} + file) << QJsonObject()
            << QJsonObject() << 2 << u"--title must be one line"_qs;
        QTest::newRow("nothing to send") << Session::signedIn << QStringList() << QJsonObject()
                                         << QJsonObject() << 2 << u"nothing to send"_qs;
        QTest::newRow("unknown option")
            << Session::signedIn << (QStringList{u"--colour"_qs} + file) << QJsonObject() << QJsonObject()
            << 2 << u"Unknown option 'colour'"_qs;
    }
    void failuresExitWithTheirStatus()
    {
        QFETCH(Session, session);
        QFETCH(QStringList, arguments);
        QFETCH(QJsonObject, fault);
        QFETCH(QJsonObject, account);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Watchdog watchdog(180s);
        // Replaces the session that was stored before the row began.
        storeSession(session);
        if (!fault.isEmpty())
            QVERIFY(m_service.addFault(fault));
        // An empty object means the account stays as signed in; otherwise the service must give a
        // non-empty answer before the command runs.
        if (!account.isEmpty())
            QVERIFY(!m_service.postJson(QStringLiteral("/__dev/user"), account).isEmpty());

        const Run run = send(arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.errors));
        QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
        // A script that captures standard output must never take an error for a link.
        if (exitCode != 0)
            QVERIFY(run.output.isEmpty());
        // A refusal before the upload sends nothing.
        if (exitCode == 2 || exitCode == 3)
            QCOMPARE(requestsTo(m_service, QStringLiteral("/api/upload_chunk.php")), 0);
        QVERIFY(archives().isEmpty());
    }

    void interruptedMidUpload_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl-C") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    // Stops a command in the middle of a chunk and checks that it ends in order: its own message,
    // no link, no archive and no transfer made on the service.
    void interruptedMidUpload()
    {
        QFETCH(int, signal);
        const Watchdog watchdog(180s);
        QProcess process;
        QByteArray errors;
        startStalledSend(process, errors);
        // A failed check in the helper returns from the helper alone, so the test has to notice it
        // and stop by itself.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(stepTimeoutMs));
        // A normal exit shows that the command handled the signal; left to its default action, the
        // signal would count as a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // 130 is the shell's 128 + 2 for SIGINT, and the command uses it for SIGTERM as well.
        QCOMPARE(process.exitCode(), 130);
        // Earlier output was already taken while waiting for the upload, so this sees only what
        // came after it.
        QVERIFY(process.readAllStandardError().endsWith("corvex send: cancelled\n"));
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QVERIFY(archives().isEmpty());
        QCOMPARE(requestsTo(m_service, QStringLiteral("/api/desktop/create_transfer.php")), 0);
    }

    // The session token reaches the command only through the keyring: nothing another process can read in
    // its command line or environment.
    void tokenNeverInArgumentsOrEnvironment()
    {
        const Watchdog watchdog(180s);
        QProcess process;
        QByteArray errors;
        startStalledSend(process, errors);
        if (QTest::currentTestFailed())
            return;
        // Both are read while the upload hangs, since the entries disappear with the process.
        const QByteArray arguments = procFile(process.processId(), "cmdline");
        const QByteArray environment = procFile(process.processId(), "environ");
        // These two prove that the files were really read; on empty data the absence of the token
        // would show nothing.
        QVERIFY(arguments.contains("Photos"));
        QVERIFY(environment.contains("CORVEX_BASE_URL="));
        QVERIFY(!arguments.contains(m_token.toUtf8()));
        QVERIFY(!environment.contains(m_token.toUtf8()));
        // Sends SIGTERM, so this run ends the same way as an interrupted one.
        process.terminate();
        QVERIFY(process.waitForFinished(stepTimeoutMs));
        QCOMPARE(process.exitCode(), 130);
    }
};

QTEST_GUILESS_MAIN(TestSendCommand)
#include "tst_sendcommand.moc"
