/*
 * Checks that a running instance takes over the files that later ones are given. Two table tests
 * cover the conversions in between: command line bytes to URIs, and URIs back to the paths of
 * local files. The others start real processes, with a local service to upload to, and judge by
 * the uploads, the exit codes and the name on the session bus. A session is stored before the
 * tests for the first instance to restore, and that instance has to hold the bus name before a
 * second one starts.
 */
#include "app/applicationservice.h"
#include "corvexprocess.h"
#include "localservice.h"
#include "platform/keychainservice.h"
#include "services/localpath.h"
#include "watchdog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace corvex;
using namespace corvex::test;

namespace {

const QString appName = QStringLiteral("com.driftbay.Corvex");

// The parent folders are made first, as opening a file does not create them. True means that write
// took every byte; the file is closed on return, before the caller goes on.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Takes the path as bytes and hands it to the C library unchanged, since converting a lone 0xE9
// byte from UTF-8 to a QString would lose it. The folder has to exist already.
bool writeRawFile(const QByteArray& path, const QByteArray& content)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.constData(), "wb"),
                                                                  &std::fclose);
    return file &&
           std::fwrite(content.constData(), 1, size_t(content.size()), file.get()) == size_t(content.size());
}

QDBusMessage callOpen(const QStringList& uris)
{
    QDBusMessage open =
        QDBusMessage::createMethodCall(appName, ApplicationService::objectPath(),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    open << uris << QVariantMap();
    // Blocks until a reply or an error message comes, which is why callers check the type.
    return QDBusConnection::sessionBus().call(open);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_files;

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        // A session stored by an earlier run, which the first instance restores.
        KeychainService::saveSessionToken(m_service.signIn(QStringLiteral("ann@example.com")),
                                          QStringLiteral("ann@example.com"));
        // Read back so that a failed store ends the run here, not later as an upload that never
        // comes.
        QVERIFY(KeychainService::loadSessionToken());
    }

    void commandLineTablesToUris_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QStringList>("uris");
        QTest::newRow("relative path")
            << QByteArrayList{"a b.txt"} << QStringList{u"file:///work/dir/a%20b.txt"_qs};
        QTest::newRow("dot dot") << QByteArrayList{"../x/./y"} << QStringList{u"file:///work/x/y"_qs};
        // Left unencoded, # and ? would start a fragment and a query and cut the name short. Ü
        // becomes the two bytes of its UTF-8 form.
        QTest::newRow("absolute path") << QByteArrayList{"/tmp/Ünïcode #1?.txt"}
                                       << QStringList{u"file:///tmp/%C3%9Cn%C3%AFcode%20%231%3F.txt"_qs};
        // The byte 0xE9 becomes %E9 by itself; a replacement character in its place would name
        // another file.
        QTest::newRow("name that is not UTF-8")
            << QByteArrayList{"caf\xE9.txt", "/tmp/r\xE9sum\xE9"}
            << QStringList{u"file:///work/dir/caf%E9.txt"_qs, u"file:///tmp/r%E9sum%E9"_qs};
        QTest::newRow("colon in a name: a path, not a scheme")
            << QByteArrayList{"notes:today"} << QStringList{u"file:///work/dir/notes%3Atoday"_qs};
        QTest::newRow("file URI as it is")
            << QByteArrayList{"file:///srv/a.txt"} << QStringList{u"file:///srv/a.txt"_qs};
        // Web URIs pass through here; it is fileUrls that drops them.
        QTest::newRow("web URI as it is")
            << QByteArrayList{"https://example.com/a"} << QStringList{u"https://example.com/a"_qs};
    }
    void commandLineTablesToUris()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(QStringList, uris);
        QCOMPARE(ApplicationService::argumentUris(arguments, "/work/dir"), uris);
    }

    void onlyLocalFileUrisAreOpened_data()
    {
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<QByteArrayList>("paths");
        QTest::newRow("file URIs in order") << QStringList{u"file:///b/2.txt"_qs, u"file:///a/1%20x.txt"_qs}
                                            << QByteArrayList{"/b/2.txt", "/a/1 x.txt"};
        QTest::newRow("unencoded, as some senders write it")
            << QStringList{u"file:///a/b c's.txt"_qs} << QByteArrayList{"/a/b c's.txt"};
        // One byte and two bytes for the same letter make two different file names, so neither may
        // be turned into the other.
        QTest::newRow("name that is not UTF-8")
            << QStringList{u"file:///a/caf%E9.txt"_qs, u"file:///a/caf%C3%A9.txt"_qs}
            << QByteArrayList{"/a/caf\xE9.txt", "/a/caf\xC3\xA9.txt"};
        QTest::newRow("localhost") << QStringList{u"file://localhost/a.txt"_qs} << QByteArrayList{"/a.txt"};
        QTest::newRow("another host") << QStringList{u"file://elsewhere/a.txt"_qs} << QByteArrayList{};
        QTest::newRow("web and mail")
            << QStringList{u"https://example.com/a.txt"_qs, u"mailto:a@b.c"_qs, u"file:///kept.txt"_qs}
            << QByteArrayList{"/kept.txt"};
        QTest::newRow("not a URI") << QStringList{u"relative/path.txt"_qs, u""_qs} << QByteArrayList{};
    }
    void onlyLocalFileUrisAreOpened()
    {
        QFETCH(QStringList, uris);
        QFETCH(QByteArrayList, paths);
        QByteArrayList opened;
        for (const QUrl& url : ApplicationService::fileUrls(uris))
            opened.append(localpath::fromURL(url));
        QCOMPARE(opened, paths);
    }

    void secondInstanceHandsOverItsFiles()
    {
        const Watchdog watchdog(std::chrono::seconds(120));
        CorvexProcess first(m_service.baseUrl());
        QVERIFY(first.start());
        // Without this wait the second process could find the name still free and become the first
        // itself.
        QVERIFY(waitForBusName(appName));

        // Made absolute against the second instance's own working folder, not the first's.
        const QString folder = m_files.filePath(QStringLiteral("second's folder"));
        QVERIFY(writeFile(folder + QStringLiteral("/report one.txt"), QByteArray(5000, 'r')));
        CorvexProcess second;
        QCOMPARE(second.run({QStringLiteral("report one.txt")}, folder), 0);

        // The second process has ended by now while the upload goes on in the first, so the count
        // is polled. It adds up over the whole test: 1, 2, then 3.
        QTRY_VERIFY_WITH_TIMEOUT(m_service.createdTransfers() == 1, 60000);
        QCOMPARE(m_service.uploadedFileNames(), QStringList{u"report one.txt"_qs});

        // A URI that is not a local file changes nothing; the bus delivers in order, so once the file sent
        // after it is uploaded, the first would have been too.
        QVERIFY(writeFile(folder + QStringLiteral("/two.txt"), QByteArray(3000, 't')));
        QCOMPARE(callOpen({QStringLiteral("https://example.com/two.txt")}).type(),
                 QDBusMessage::ReplyMessage);
        // The path after the host is that of the real file, so if the host were ignored the file
        // would be uploaded here and again by the next call.
        QCOMPARE(callOpen({QStringLiteral("file://elsewhere") + folder + QStringLiteral("/two.txt")}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(
            callOpen({QUrl::fromLocalFile(folder + QStringLiteral("/two.txt")).toString(QUrl::FullyEncoded)})
                .type(),
            QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(m_service.createdTransfers() == 2, 60000);
        QCOMPARE(m_service.uploadedFileNames(), (QStringList{u"report one.txt"_qs, u"two.txt"_qs}));

        // A name that is not UTF-8 still names its file. QProcess passes arguments as text; the shell
        // passes the name's own bytes.
        QVERIFY(writeRawFile(QFile::encodeName(folder) + "/caf\xE9.txt", QByteArray(2000, 'c')));
        CorvexProcess third;
        third.process().setProgram(QStringLiteral("/bin/sh"));
        // After -c and the script, sh takes the next argument as $0, here the app's path. printf
        // turns octal 351 into the byte 0xE9, and exec replaces the shell, so the exit status is
        // the app's own.
        QCOMPARE(third.run({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf 'caf\\351.txt')\""),
                            QStringLiteral(CORVEX_APP_PATH)},
                           folder),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_service.createdTransfers() == 3, 60000);
        // In the uploaded name the lone byte shows as U+FFFD; that the upload came at all shows
        // that the file was found by its real name.
        QCOMPARE(m_service.uploadedFileNames().last(), u"caf\uFFFD.txt"_qs);

        // No arguments: the popover is asked for; at login: nothing at all. Both end at once.
        QCOMPARE(CorvexProcess().run(), 0);
        QCOMPARE(CorvexProcess().run({QStringLiteral("--autostart")}), 0);
        QCOMPARE(first.process().state(), QProcess::Running);
        QVERIFY(first.stop());
    }

    void withoutBusCorvexRunsAlone()
    {
        CorvexProcess alone(m_service.baseUrl());
        alone.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=/nonexistent/corvex-no-bus"));
        QVERIFY(alone.start());
        // It does not end as a second instance would; it waits for the user.
        QVERIFY(!alone.process().waitForFinished(2000));
        // Asked on the test's own bus connection. The name can be free only because the test
        // before stopped the instance that held it.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(appName).value());
        QVERIFY(alone.stop());
    }
};

// The test process needs an application object for its processes and bus calls, but no display.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
