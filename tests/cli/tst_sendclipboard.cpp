#include "corvexprocess.h"
#include "localservice.h"
#include "platform/keychainservice.h"
#include "waituntil.h"
#include "watchdog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

const QString email = QStringLiteral("clip@example.com");
constexpr auto stepTimeout = 60s;

QString clipboardText()
{
    return outputOf(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
}

// The processes of `corvex send` that keep a link on the clipboard.
int clipboardOwners()
{
    int count = 0;
    for (const QString& pid :
         QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().startsWith(QByteArray(CORVEX_APP_PATH) + '\0' + "send" + '\0' +
                                         "--serve-clipboard"))
            ++count;
    }
    return count;
}

// Whether the service answered a load of the transfer list, after it created a transfer if asked.
bool listLoaded(LocalService& service, bool afterCreation = false)
{
    bool created = false;
    for (const QJsonValue& request : service.requests()) {
        const QString path = request[u"path"].toString();
        created = created || path == u"/api/desktop/create_transfer.php";
        if ((created || !afterCreation) && path == u"/api/desktop/transfers.php" &&
            request[u"status"].toInt() == 200)
            return true;
    }
    return false;
}

} // namespace

// Where the link of `corvex send` goes on a real X display: to the running tray app, which keeps it on the
// clipboard and lists the new transfer; without the app, to a process of ours that keeps it until another
// program copies something.
class TestSendClipboard : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_files;

    // `link=$(corvex send …)` as a script writes it: the shell waits until every process that holds the
    // command's output has let go of it, so a clipboard owner that kept it would hang here.
    QString sendFromShell()
    {
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVEX_BASE_URL"), m_service.baseUrl().toString());
        shell.setProcessEnvironment(environment);
        shell.setWorkingDirectory(m_files.path());
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("link=$(\"$0\" send notes.txt) && printf %s \"$link\""),
                     QStringLiteral(CORVEX_APP_PATH)});
        if (!shell.waitForFinished(int(std::chrono::milliseconds(stepTimeout).count())) ||
            shell.exitCode() != 0) {
            shell.kill();
            shell.waitForFinished();
            return {};
        }
        return QString::fromUtf8(shell.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(m_service.start());
        QFile file(QDir(m_files.path()).filePath(QStringLiteral("notes.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3000, 'n')) == 3000);
    }

    void init()
    {
        m_service.reset();
        const QString token = m_service.signIn(email);
        QVERIFY(!token.isEmpty());
        KeychainService::saveSessionToken(token, email);
    }

    void withoutTheAppALinkStaysUntilSomethingElseIsCopied()
    {
        const Watchdog watchdog(180s);
        const QString link = sendFromShell();
        QVERIFY(link.startsWith(m_service.baseUrl().toString()));
        QCOMPARE(clipboardText(), link);
        QCOMPARE(clipboardOwners(), 1);

        // Another program copies: xclip, in the foreground, until it has been pasted once.
        QProcess otherCopy;
        otherCopy.start(QStringLiteral("xclip"),
                        {QStringLiteral("-quiet"), QStringLiteral("-loops"), QStringLiteral("1"),
                         QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
        otherCopy.write("something else");
        otherCopy.closeWriteChannel();
        QVERIFY(waitUntil([] { return clipboardOwners() == 0; }, stepTimeout));
        QCOMPARE(clipboardText(), u"something else");
        QVERIFY(otherCopy.waitForFinished());
    }

    void theRunningAppKeepsTheLinkAndListsTheTransfer()
    {
        const Watchdog watchdog(180s);
        CorvexProcess app(m_service.baseUrl());
        QVERIFY(app.start());
        QVERIFY(waitForBusName(QStringLiteral("com.driftbay.Corvex")));
        // The app's own load of the list at start comes first; a later one is the reload asked for.
        QVERIFY(waitUntil([&] { return listLoaded(m_service); }, stepTimeout));

        const QString link = sendFromShell();
        QVERIFY(link.startsWith(m_service.baseUrl().toString()));
        QVERIFY(waitUntil([&] { return listLoaded(m_service, true); }, stepTimeout));
        QCOMPARE(clipboardText(), link);
        QCOMPARE(clipboardOwners(), 0);

        // The app held it: it goes with the app.
        QVERIFY(app.stop());
        QVERIFY(waitUntil([&] { return clipboardText() != link; }, stepTimeout));
    }
};

QTEST_GUILESS_MAIN(TestSendClipboard)
#include "tst_sendclipboard.moc"
