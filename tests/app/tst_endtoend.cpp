#include "coroutest.h"
#include "corvexprocess.h"
#include "localservice.h"
#include "services/apiclient.h"
#include "waituntil.h"
#include "watchdog.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

const QString email = QStringLiteral("ann@example.com");
// A step of the run (the tray showing the icon, the service answering) on a loaded machine.
constexpr auto stepTimeout = 60s;

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Whether the service answered a request on `path` with 200.
bool answered(LocalService& service, const QString& path)
{
    for (const QJsonValue& request : service.requests()) {
        if (request[u"path"].toString() == path && request[u"status"].toInt() == 200)
            return true;
    }
    return false;
}

} // namespace

// Corvex used as a person uses it, on Xvfb with an XEmbed tray: click the tray icon, sign in by typing
// the e-mail address and the code, hand a file over with `corvex FILE`, find the link on the clipboard and
// the file behind it on the service, and quit from the settings screen. With CORVEX_SCREENSHOT_DIR set, a
// picture of the tray with the popover open goes there.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void signInAndSendAFile()
    {
        const Watchdog watchdog(240s);
        LocalService service;
        QVERIFY(service.start());
        QProcess trayer;
        trayer.start(u"trayer"_qs,
                     {u"--edge"_qs, u"top"_qs, u"--align"_qs, u"right"_qs, u"--widthtype"_qs, u"pixel"_qs,
                      u"--width"_qs, u"120"_qs, u"--height"_qs, u"28"_qs, u"--transparent"_qs, u"true"_qs,
                      u"--alpha"_qs, u"0"_qs, u"--tint"_qs, u"0x303036"_qs});
        QVERIFY(trayer.waitForStarted());
        QVERIFY(waitUntil(
            [] {
                return !outputOf(u"xdotool"_qs,
                                 {u"search"_qs, u"--onlyvisible"_qs, u"--class"_qs, u"trayer"_qs})
                            .isEmpty();
            },
            stepTimeout));

        CorvexProcess corvex(service.baseUrl());
        QVERIFY(corvex.start());
        static const QRegularExpression iconLine(
            QStringLiteral("(0x[0-9a-f]+) .*\\(\"corvex\" \"Corvex\"\\)"));
        QString icon;
        QVERIFY(waitUntil(
            [&] {
                icon = iconLine.match(outputOf(u"xwininfo"_qs, {u"-root"_qs, u"-tree"_qs})).captured(1);
                return !icon.isEmpty();
            },
            stepTimeout));

        // A click on the icon opens the popover at the sign-in screen, its address field focused. On a busy
        // machine the icon is listed before the tray has embedded and shown it, and a click then goes to no
        // window: wait until it is viewable, and click again only while the popover is still not shown.
        QVERIFY(waitUntil(
            [&] {
                return outputOf(u"xwininfo"_qs, {u"-id"_qs, icon}).contains(u"Map State: IsViewable");
            },
            stepTimeout));
        const auto popoverShown = [] {
            return !outputOf(u"xdotool"_qs, {u"search"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"^Corvex$"_qs})
                        .isEmpty();
        };
        bool shown = false;
        for (int click = 0; click < 3 && !shown; ++click) {
            if (!popoverShown())
                QVERIFY(xdotool(
                    {u"mousemove"_qs, u"--window"_qs, icon, u"11"_qs, u"11"_qs, u"click"_qs, u"1"_qs}));
            shown = waitUntil(popoverShown, 20s);
        }
        QVERIFY(shown);
        QVERIFY(waitUntil(
            [] {
                return outputOf(u"xdotool"_qs, {u"getwindowfocus"_qs, u"getwindowname"_qs}).trimmed() ==
                       u"Corvex";
            },
            stepTimeout));
        QVERIFY(xdotool({u"type"_qs, u"--delay"_qs, u"20"_qs, email}));
        QVERIFY(xdotool({u"key"_qs, u"Return"_qs}));
        QString code;
        QVERIFY(waitUntil(
            [&] {
                code =
                    service.getJson(u"/__dev/code?email=ann%40example.com"_qs).value(u"code"_qs).toString();
                return !code.isEmpty();
            },
            stepTimeout));
        // The code screen takes the focus and submits on the sixth digit.
        QTest::qWait(500);
        QVERIFY(xdotool({u"type"_qs, u"--delay"_qs, u"50"_qs, code}));
        QVERIFY(waitUntil([&] { return answered(service, u"/api/desktop/transfers.php"_qs); }, stepTimeout));

        // Sent from the file manager's "Open with" or a terminal: the running Corvex uploads it.
        QTemporaryDir files;
        const QString path = files.filePath(u"Holiday notes.txt"_qs);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray content = QByteArray("Corvex end to end\n").repeated(2000);
        file.write(content);
        file.close();
        QCOMPARE(CorvexProcess().run({u"Holiday notes.txt"_qs}, files.path()), 0);
        QVERIFY(waitUntil([&] { return answered(service, u"/api/desktop/create_transfer.php"_qs); },
                          stepTimeout));

        // The service has the transfer, and the link on the clipboard is its link.
        APIClient client(service.baseUrl());
        const QList<Transfer> transfers = blockOn(client.fetchTransfers(service.signIn(email), 5));
        QCOMPARE(transfers.size(), 1);
        QCOMPARE(transfers.first().title, u"Holiday notes.txt");
        const QString link = transfers.first().downloadUrl;
        QVERIFY(waitUntil([&] { return QGuiApplication::clipboard()->text() == link; }, stepTimeout));
        // The link's page lists the file; its first file is the one sent.
        QVERIFY(service.download(link).contains("Holiday notes.txt"));
        QCOMPARE(service.download(link + u"/0"_qs), content);

        if (const QString folder = qEnvironmentVariable("CORVEX_SCREENSHOT_DIR"); !folder.isEmpty()) {
            QTest::qWait(1000); // the list's row and the copied mark settle
            QVERIFY(QDir().mkpath(folder));
            // The screen's top right corner: the tray and the popover below it.
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            const QPixmap corner =
                QGuiApplication::primaryScreen()->grabWindow(0, screen.width() - 480, 0, 480, 300);
            QVERIFY(corner.save(folder + u"/tray-popover.png"_qs));
        }
        // The settings screen's quit button ends Corvex.
        const QString popover =
            outputOf(u"xdotool"_qs, {u"search"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"^Corvex$"_qs})
                .section(u'\n', 0, 0);
        QVERIFY(
            xdotool({u"mousemove"_qs, u"--window"_qs, popover, u"290"_qs, u"26"_qs, u"click"_qs, u"1"_qs}));
        // The button sits in the bottom right corner of the settings screen, whose height settles as its
        // rows are laid out: the size counts once it has held for half a second.
        QSize size;
        QSize lastSize;
        QElapsedTimer unchangedFor;
        QVERIFY(waitUntil(
            [&] {
                const QString info = outputOf(u"xwininfo"_qs, {u"-id"_qs, popover});
                const auto field = [&info](const QString& name) {
                    return QRegularExpression(name + QStringLiteral(":\\s+(\\d+)"))
                        .match(info)
                        .captured(1)
                        .toInt();
                };
                size = QSize(field(u"Width"_qs), field(u"Height"_qs));
                if (size != lastSize) {
                    lastSize = size;
                    unchangedFor.start();
                }
                return size.height() > 300 && unchangedFor.elapsed() >= 500;
            },
            stepTimeout));
        QVERIFY(xdotool({u"mousemove"_qs, u"--window"_qs, popover, QString::number(size.width() - 52),
                         QString::number(size.height() - 49), u"click"_qs, u"1"_qs}));
        QVERIFY(corvex.process().waitForFinished(20000));
        QCOMPARE(corvex.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvex.process().exitCode(), 0);
        trayer.terminate();
        trayer.waitForFinished();
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
