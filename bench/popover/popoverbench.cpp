// Shows the popover's root in a window the way the tray app does, on Qt Quick's software renderer, with a
// signed-in state holding five transfers from the local service. Measures the time from the request to
// show the window to its first frame, the first time (cold: the QML engine, the module and the window are
// made) and again after it was hidden (warm), and the process's resident memory with the window shown and
// hidden.
//
// popoverbench --base-url URL [--rounds N]   (URL: a corvex-localservice started with --dev)

#include "models/l10n.h"
#include "services/apiclient.h"
#include "viewmodels/appstate.h"
#include "views/popoverviews.h"

#include <QCommandLineParser>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace corvex;

namespace {

constexpr auto benchEmail = "bench@example.com";

// Ends the process from wherever it is called. std::exit does not unwind the stack, so the locals
// of main and of the callers are not destroyed.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "popoverbench: %s\n", what);
    std::exit(1);
}

// Runs the event loop until `done` holds; fails after 60 s.
void waitFor(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(60000);
    // The condition is tested before events are handled, so one that already holds returns at
    // once. Otherwise each pass runs a nested loop for about 5 ms, and a change within a pass is
    // noticed when that pass ends.
    while (!done()) {
        if (deadline.hasExpired())
            fail("timed out");
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Unlike waitFor, this has no condition: it keeps events flowing for a fixed time, so that queued
// work can run before a measurement.
void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes the VmRSS line, which Linux gives in kB: "VmRSS: 204800 kB" loses its label, is split at
// the space and yields 204800 / 1024 = 200 MiB. Answers -1 if the file cannot be opened or has no
// such line.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Blocks in waitFor until the reply has finished. A body that is not a JSON object with a string
// "code" gives an empty string, not an error.
QString lastCode(const QUrl& baseUrl)
{
    QNetworkAccessManager network;
    QUrl url = baseUrl.resolved(QUrl(QStringLiteral("/__dev/code")));
    url.setQuery(QStringLiteral("email=") + QString::fromLatin1(benchEmail));
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    waitFor([reply] { return reply->isFinished(); });
    const QString code = QJsonDocument::fromJson(reply->readAll()).object().value(u"code").toString();
    reply->deleteLater();
    return code;
}

// Each step waits for the one before: the code is fetched only once the session is at OtpEntry and
// idle, and the uploads start, one at a time, only when it is authenticated and idle.
void signInWithFiveTransfers(AppState& state, const QUrl& baseUrl, const QTemporaryDir& files)
{
    state.session().setAuthEmail(QString::fromLatin1(benchEmail));
    state.session().startRequestOTP();
    waitFor([&] {
        return state.session().authStep() == Session::AuthStep::OtpEntry && !state.session().isAuthBusy();
    });
    state.session().startVerifyOTP(lastCode(baseUrl));
    waitFor([&] { return state.session().isAuthenticated() && !state.session().isAuthBusy(); });
    for (int i = 0; i < TransferListModel::maximumCount; ++i) {
        const QString path = files.filePath(QStringLiteral("report-%1.pdf").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(20000 + i, 'x')) < 0)
            fail("cannot write a file to upload");
        file.close();
        // The wait below ends when the list grows or when the upload is no longer active;
        // comparing with this count then tells success from failure. Without the second condition
        // a failed upload would hold the run until the timeout.
        const qsizetype before = state.recentTransfers().transfers().size();
        state.uploads().uploadURLs({QUrl::fromLocalFile(path)});
        waitFor([&] {
            return state.recentTransfers().transfers().size() > before ||
                   !state.uploads().uploadSnapshot().phase.isActive();
        });
        if (state.recentTransfers().transfers().size() <= before)
            fail("an upload failed");
    }
}

// Shows `window` and answers the milliseconds until its first frame is on the screen.
double showAndTime(QQuickWindow& window, AppState& state, const std::function<void()>& beforeShow = {})
{
    bool framed = false;
    // Connected before the window is shown, so that the first frame cannot be missed. The lambda
    // refers to a local flag, which is why the connection is cut before returning.
    const QMetaObject::Connection connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&framed] { framed = true; });
    QElapsedTimer timer;
    timer.start();
    // Runs inside the timed span, so whatever the caller builds here counts towards the result.
    if (beforeShow)
        beforeShow();
    state.onPopoverOpened();
    window.show();
    waitFor([&framed] { return framed; });
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(connection);
    return elapsed;
}

// Sorts its own copy and picks the value at fraction times count, capped at the last index: with
// 30 values, 0.5 picks index 15, 0.9 index 27, and 1.0 gives 30, capped to 29, the maximum. The
// list must not be empty.
double percentile(QList<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, qsizetype(fraction * double(values.size()))));
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt Quick wants the graphics API chosen before the first window is made.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("corvex"));
    QCoreApplication::setApplicationName(QStringLiteral("corvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVEX_VERSION));

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("base-url"), QStringLiteral("The local service (with --dev)."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Warm shows to time."), QStringLiteral("n"),
                      QStringLiteral("30")});
    parser.process(app);
    const QUrl baseUrl(parser.value(QStringLiteral("base-url")));
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();
    // A --rounds that is no number becomes 0 in toInt and is refused here too, which also keeps
    // percentile from getting an empty list.
    if (!baseUrl.isValid() || rounds < 1)
        fail("usage: popoverbench --base-url URL [--rounds N]");

    L10n::installTranslator(QLocale());
    QTemporaryDir files;
    APIClient client(baseUrl);
    AppState state(client);
    state.bootstrap();
    waitFor([&] { return !state.session().isBootstrapping(); });
    signInWithFiveTransfers(state, baseUrl, files);
    settle(500);
    const double rssBefore = residentMiB();

    // Cold: the engine, the module and the window are made on the request.
    QQuickWindow window;
    window.setFlags(Qt::Tool | Qt::FramelessWindowHint);
    QQmlEngine engine;
    // Declared after the engine and the window, so destroyed before both: QML objects must go
    // before the engine that made them.
    std::unique_ptr<QObject> root;
    const double cold = showAndTime(window, state, [&] {
        QQmlComponent component(&engine, PopoverViews::install(engine));
        root.reset(component.createWithInitialProperties(
            {{QStringLiteral("appState"), QVariant::fromValue(&state)}}));
        auto* item = qobject_cast<QQuickItem*>(root.get());
        if (!item)
            fail(qPrintable(component.errorString()));
        // Sets the visual parent only; root stays the owner.
        item->setParentItem(window.contentItem());
        window.resize(int(item->implicitWidth()), int(item->implicitHeight()));
    });
    settle(1000);
    const double rssShown = residentMiB();
    window.hide();
    state.onPopoverClosed();
    settle(1000);
    const double rssHidden = residentMiB();

    QList<double> warm;
    for (int round = 0; round < rounds; ++round) {
        // No callback here: the window, the engine and the item from the cold show are reused.
        warm.append(showAndTime(window, state));
        settle(50);
        window.hide();
        state.onPopoverClosed();
        settle(100);
    }

    std::printf("popover: %lld transfers listed, software renderer, %d warm rounds\n",
                qlonglong(state.recentTransfers().transfers().size()), rounds);
    std::printf("  cold show to first frame: %.1f ms\n", cold);
    std::printf("  warm show to first frame: median %.1f ms, p90 %.1f ms, max %.1f ms\n",
                percentile(warm, 0.5), percentile(warm, 0.9), percentile(warm, 1.0));
    std::printf("  RSS: %.1f MiB before the popover, %.1f MiB shown, %.1f MiB hidden again\n", rssBefore,
                rssShown, rssHidden);
    return 0;
}
