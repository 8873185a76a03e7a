/*
 * Runs the corvex-upload program as a child process against a local service and judges it by its
 * exit code, the JSON on its standard output, its messages on standard error and the requests the
 * service logged. The input files are made once for the whole class, while the service is reset
 * and a token obtained before each test. Tests that need a finished run use runTool(); those that
 * must signal a live process use startTool() and wait until its probe is logged. The temporary
 * directory also holds the tool's cache, so archives left behind can be observed.
 */
#include "localservice.h"
#include "processstacks.h"
#include "watchdog.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace corvex::test;

// corvex-upload as a developer (and the benchmark) runs it: against the local service, token kept off the
// command line.
class TestUploadTool : public QObject
{
    Q_OBJECT

    // Well below the watchdog's limit, so that a hung run is described rather than aborted.
    static constexpr int toolTimeoutMs = 45000;

    LocalService m_service;
    QTemporaryDir m_dir;
    QString m_token;

    // The outcome of one run. An exit code of -1 with an empty output means the tool did not
    // finish in time; the errors then hold the hang message instead of the tool's standard error.
    struct Run
    {
        int exitCode = -1;
        QJsonObject output;
        QString errors;
    };

    // `rawItem`, when given, is one more argument written as a printf format ("caf\351.txt"): QProcess
    // passes only text, and a shell can pass any bytes.
    // The tool's environment: a private cache, and the token variable only when given.
    QProcessEnvironment toolEnvironment(const QString& tokenVariable = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps the archives out of the user's real cache, in the place where workFolders() looks
        // for them.
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
        // A token inherited from the developer's shell would make a run create a transfer even
        // where the test expects none.
        environment.remove(QStringLiteral("CORVEX_UPLOAD_TOKEN"));
        if (!tokenVariable.isEmpty())
            environment.insert(QStringLiteral("CORVEX_UPLOAD_TOKEN"), tokenVariable);
        return environment;
    }

    // Starts the tool on the items against the local service, without waiting for it.
    void startTool(QProcess& process, const QStringList& items)
    {
        process.setProcessEnvironment(toolEnvironment());
        process.start(QStringLiteral(CORVEX_UPLOAD_PATH),
                      QStringList{QStringLiteral("--base-url"), m_service.baseUrl().toString()} + items);
        // The tool's standard input ends at once, so a read from it could not wait forever.
        process.closeWriteChannel();
    }

    // Probes that reached the service so far.
    qsizetype probeCount()
    {
        const QJsonArray requests = m_service.requests();
        return std::count_if(requests.begin(), requests.end(), [](const QJsonValue& request) {
            return request[u"fields"][u"action"].toString() == u"check";
        });
    }

    // The working folders of archives in the tool's cache.
    QStringList workFolders() const
    {
        // A directory that doesn't exist gives an empty list too, so callers needn't create the
        // cache first.
        return QDir(m_dir.filePath(QStringLiteral("cache/corvex/Corvex-uploads")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // Takes the complete argument list, --base-url included, so that a test can leave it out. A
    // raw item ends up last on the command line, after all the other arguments.
    Run runTool(const QStringList& arguments, const QByteArray& input = {}, const QString& tokenVariable = {},
                const QString& rawItem = {})
    {
        QProcess process;
        process.setProcessEnvironment(toolEnvironment(tokenVariable));
        if (rawItem.isEmpty()) {
            process.start(QStringLiteral(CORVEX_UPLOAD_PATH), arguments);
        } else {
            // The shell gets the tool's path as $0 and the arguments as $@, and printf turns an
            // octal escape such as \351 into the single byte 0xE9. With exec the tool replaces the
            // shell, so the process id, signals and exit code are the tool's own. As the item is
            // pasted into a single-quoted printf format, it must contain no single quote and no
            // stray percent sign.
            process.start(QStringLiteral("/bin/sh"),
                          QStringList{QStringLiteral("-c"),
                                      QStringLiteral("exec \"$0\" \"$@\" \"$(printf '%1')\"").arg(rawItem),
                                      QStringLiteral(CORVEX_UPLOAD_PATH)} +
                              arguments);
        }
        // The write is buffered; closing the channel afterwards takes effect once the data is
        // written, so the tool reads the whole input and then its end.
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(toolTimeoutMs))
            return {-1, {}, describeHang(process)};
        // Output that is empty or not a JSON object becomes an empty object, which is what the
        // failure tests look for.
        return {process.exitCode(), QJsonDocument::fromJson(process.readAllStandardOutput()).object(),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // What a run that never ended had done: its own output, what reached the service, where it waits.
    QString describeHang(QProcess& process)
    {
        // The tool's text is inserted by the last arg() call, so percent signs in it are not taken
        // for placeholders.
        QString report =
            QStringLiteral("corvex-upload still running after %1 ms\n--- its standard error:\n%2")
                .arg(toolTimeoutMs)
                .arg(QString::fromUtf8(process.readAllStandardError()));
        report += QStringLiteral("--- requests the service saw:\n") +
                  QString::fromUtf8(QJsonDocument(m_service.requests()).toJson(QJsonDocument::Compact));
        // The stacks have to be read while the process is still alive, hence before the kill.
        report += QStringLiteral("\n--- its stacks:\n") + threadStacks(process.processId());
        process.kill();
        process.waitForFinished();
        // Straight to the log: a failure message is cut short.
        std::fputs(qPrintable(report), stderr);
        return QStringLiteral(
            "corvex-upload hung; its output, the service's requests and its stacks are above");
    }

    // One plain file and one folder, in the order the results are expected: notes.txt first, then
    // the folder as Photos.zip.
    QStringList items() const
    {
        return {m_dir.filePath(QStringLiteral("notes.txt")), m_dir.filePath(QStringLiteral("Photos"))};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_service.start());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("Photos/2024")));
        for (const auto& [name, bytes] : {std::pair{"notes.txt", QByteArray(3000, 'n')},
                                          std::pair{"Photos/2024/a.jpg", QByteArray(5000, 'p')}}) {
            QFile file(m_dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        // Names in Latin-1, not UTF-8: a single file and one inside a folder.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("Legacy")));
        for (const QByteArray& name : {QByteArray("caf\xe9.txt"), QByteArray("Legacy/r\xe9sum\xe9.txt")}) {
            const QByteArray path = QFile::encodeName(m_dir.path()) + '/' + name;
            // Opened through the system call with the raw bytes, because a QString can't carry a
            // lone 0xE9 byte through to a UTF-8 file name.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            // Each file contains its own relative name, so caf\xe9.txt holds 8 bytes, the size
            // namesInLatin1() expects.
            QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
            ::close(fd);
        }
    }

    void init()
    {
        m_service.reset();
        m_token = m_service.signIn(QStringLiteral("tool@example.com"));
        QVERIFY(!m_token.isEmpty());
    }

    void uploadsWithoutTransfer()
    {
        Watchdog watchdog(std::chrono::seconds(120));
        const Run run =
            runTool(QStringList{QStringLiteral("--base-url"), m_service.baseUrl().toString()} + items());
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        const QJsonArray files = run.output[u"files"].toArray();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0][u"original_name"].toString(), u"notes.txt");
        QCOMPARE(files[0][u"file_size"].toInteger(), 3000);
        QCOMPARE(files[1][u"original_name"].toString(), u"Photos.zip");
        QVERIFY(run.output[u"session_id"].toString().startsWith(u"mac_"));
        QVERIFY(!run.output.contains(u"transfer"));
        // Progress goes to standard error, which leaves standard output as pure JSON for a calling
        // program.
        QVERIFY(run.errors.contains(u"uploading"));
        // The folder's archive is gone with the run.
        QVERIFY(workFolders().isEmpty());
    }

    // Items whose names are not UTF-8 are read through their bytes and sent under the names shown.
    void namesInLatin1()
    {
        Watchdog watchdog(std::chrono::seconds(120));
        // The folder's own name is plain ASCII and can be an ordinary argument; the single file
        // has to go through the shell as raw bytes.
        const Run run = runTool({QStringLiteral("--base-url"), m_service.baseUrl().toString(),
                                 m_dir.filePath(QStringLiteral("Legacy"))},
                                {}, {}, m_dir.filePath(QStringLiteral("caf\\351.txt")));
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        const QJsonArray files = run.output[u"files"].toArray();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0][u"original_name"].toString(), u"Legacy.zip");
        // 0xE9 opens a three-byte UTF-8 sequence, but a dot follows, so that one byte is shown as
        // one replacement character.
        QCOMPARE(files[1][u"original_name"].toString(), u"caf\ufffd.txt");
        QCOMPARE(files[1][u"file_size"].toInteger(), 8);
    }

    void tokenCreatesTheTransfer_data()
    {
        QTest::addColumn<bool>("fromStdin");
        QTest::newRow("standard input") << true;
        QTest::newRow("environment") << false;
    }

    void tokenCreatesTheTransfer()
    {
        QFETCH(bool, fromStdin);
        Watchdog watchdog(std::chrono::seconds(120));
        QStringList arguments{QStringLiteral("--base-url"), m_service.baseUrl().toString()};
        if (fromStdin)
            arguments << QStringLiteral("--token-stdin");
        // Each row supplies the token by one route: on standard input the variable stays removed,
        // and with the variable the input is empty.
        const Run run = fromStdin ? runTool(arguments + items(), m_token.toUtf8() + '\n')
                                  : runTool(arguments + items(), {}, m_token);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        const QJsonObject transfer = run.output[u"transfer"].toObject();
        QCOMPARE(transfer[u"title"].toString(), u"notes.txt (+1)");
        QCOMPARE(transfer[u"files_count"].toInteger(), 2);
        QVERIFY(transfer[u"download_url"].toString().startsWith(m_service.baseUrl().toString()));
        // The token must not leak into the messages, which often end up in logs.
        QVERIFY(!run.errors.contains(m_token));
    }

    // The rows are built before init() runs for them, so they can use the directory and the
    // service from initTestCase(), but not a token from init().
    void failuresExitWithTheirMessage_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after --base-url
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");

        QTest::newRow("rejected token")
            << (QStringList{QStringLiteral("--token-stdin")} + items()) << QByteArray("nope\n")
            << QStringLiteral("Session expired. Please sign in again.");
        QTest::newRow("missing item") << QStringList{m_dir.filePath(QStringLiteral("no-such-file"))}
                                      << QByteArray() << QStringLiteral("No such file or directory");
    }

    void failuresExitWithTheirMessage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        Watchdog watchdog(std::chrono::seconds(120));
        const Run run = runTool(
            QStringList{QStringLiteral("--base-url"), m_service.baseUrl().toString()} + arguments, input);
        // Exit code 1 means that a well-formed command failed while running; usageErrors() expects
        // 2 for a command line or token refused beforehand.
        QVERIFY2(run.exitCode == 1, qPrintable(run.errors));
        QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
        QVERIFY(run.output.isEmpty());
    }

    // SIGTERM while the service keeps silent on the probe: the run ends at once, cancelled, without
    // waiting for the probe's time-out.
    void terminatedDuringSilentProbe()
    {
        Watchdog watchdog(std::chrono::seconds(120));
        QVERIFY(m_service.addFault(
            {{"path", "/api/upload_chunk.php"}, {"action", "check"}, {"count", 1}, {"stall", true}}));
        QProcess process;
        startTool(process, items());
        // Waiting for the logged probe makes sure the signal arrives while the tool is waiting for
        // the answer, not while it is still starting.
        QTRY_VERIFY_WITH_TIMEOUT(probeCount() == 1, 30000);
        process.terminate();
        if (!process.waitForFinished(toolTimeoutMs))
            QFAIL(qPrintable(describeHang(process)));
        // 130 is the shell convention for an interrupted program, 128 + 2, used here for a
        // cancelled run although the signal is SIGTERM.
        QCOMPARE(process.exitCode(), 130);
        QVERIFY(process.readAllStandardError().contains("corvex-upload: cancelled"));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    // A run killed outright leaves its folder's archive behind. The next run removes it, and leaves alone the
    // archive of a run still going.
    void leftoverArchivesAreSweptByTheNextRun()
    {
        Watchdog watchdog(std::chrono::seconds(120));
        // Two probes are stalled, one for the run to be killed and one for the run kept going; the
        // third run's probe is answered, so it can finish.
        QVERIFY(m_service.addFault(
            {{"path", "/api/upload_chunk.php"}, {"action", "check"}, {"count", 2}, {"stall", true}}));
        const QStringList folder{m_dir.filePath(QStringLiteral("Photos"))};

        QProcess killed;
        startTool(killed, folder);
        QTRY_VERIFY_WITH_TIMEOUT(probeCount() == 1, 30000); // its archive is made
        const QStringList leftover = workFolders();
        QCOMPARE(leftover.size(), 1);
        // SIGKILL can't be caught, so the tool gets no chance to remove its archive.
        killed.kill();
        QVERIFY(killed.waitForFinished(toolTimeoutMs));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        QCOMPARE(workFolders(), leftover);

        QProcess running;
        startTool(running, folder);
        // The killed run's probe is still in the log, so the second run's brings the count to 2.
        QTRY_VERIFY_WITH_TIMEOUT(probeCount() == 2, 30000);
        const QStringList held = workFolders();
        QCOMPARE(held.size(), 1);
        QVERIFY(held != leftover); // the killed run's is gone, the running one's is there

        const Run run =
            runTool(QStringList{QStringLiteral("--base-url"), m_service.baseUrl().toString()} + folder);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        // The third run has removed its own archive and spared the one in use, so the list is
        // exactly as before it started.
        QCOMPARE(workFolders(), held);

        running.terminate();
        if (!running.waitForFinished(toolTimeoutMs))
            QFAIL(qPrintable(describeHang(running)));
        QCOMPARE(running.exitCode(), 130);
        // Unlike the kill above, a cancelled run cleans up after itself, so nothing remains for a
        // later sweep.
        QVERIFY(workFolders().isEmpty());
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        const QStringList base{QStringLiteral("--base-url"), m_service.baseUrl().toString()};

        QTest::newRow("no base URL") << items() << QByteArray()
                                     << QStringLiteral("--base-url URL is required");
        QTest::newRow("nothing to upload") << base << QByteArray() << QStringLiteral("nothing to upload");
        QTest::newRow("empty standard input")
            << (base + QStringList{QStringLiteral("--token-stdin")} + items()) << QByteArray()
            << QStringLiteral("the session token is empty");
        // A line of nothing but white space counts as no token, just like input that ends at once.
        QTest::newRow("blank line on standard input")
            << (base + QStringList{QStringLiteral("--token-stdin")} + items()) << QByteArray(" \n")
            << QStringLiteral("the session token is empty");
        QTest::newRow("empty --token") << (base + QStringList{QStringLiteral("--token"), QString()} + items())
                                       << QByteArray() << QStringLiteral("the session token is empty");
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        Watchdog watchdog(std::chrono::seconds(120));
        const Run run = runTool(arguments, input);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
        // Nothing was uploaded.
        for (const QJsonValue request : m_service.requests())
            QVERIFY(!request[u"path"].toString().startsWith(u"/api/upload_chunk.php"));
    }
};

QTEST_GUILESS_MAIN(TestUploadTool)
#include "tst_uploadtool.moc"
