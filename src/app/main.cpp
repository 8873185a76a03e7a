// CorvexApp: the tray application. The first instance owns the app ID on the session bus; a later
// `corvex [FILE…]` hands its files (or just a request to show the popover) to it and ends. `corvex send`
// uploads from a terminal on its own, with no display needed.

#include "app/appdelegate.h"
#include "app/applicationservice.h"
#include "app/platformguard.h"
#include "app/trayhostwatch.h"
#include "cli/sendcommand.h"
#include "models/l10n.h"
#include "platform/appidentity.h"
#include "platform/desktopservices.h"
#include "services/apiclient.h"
#include "services/localpath.h"
#include "services/rawarguments.h"
#include "viewmodels/appstate.h"
#include "viewmodels/recenttransfers.h"
#include "views/popoverviews.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <cstdio>
#include <optional>

using namespace corvex;

int main(int argc, char* argv[])
{
    // Before any application object: a terminal command must not need a display.
    if (SendCommand::isRequested(argc, argv))
        return SendCommand::run(argc, argv);

    std::optional<PlatformGuard> platformGuard(std::in_place);
    QApplication app(argc, argv);
    platformGuard.reset();
    // A 320 wide popover draws fast in software, and without OpenGL no GPU driver (with Mesa, 50 MiB of
    // LLVM) is loaded into a process that idles in the tray all day. QT_QUICK_BACKEND still chooses.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The name tray hosts list the icon under; the settings file keeps its own name (AppSettings).
    QApplication::setOrganizationName(QStringLiteral("corvex"));
    QApplication::setApplicationName(QStringLiteral("Corvex"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvex"));
    QApplication::setApplicationVersion(QStringLiteral(CORVEX_VERSION));
    QApplication::setDesktopFileName(appId);
    L10n::installTranslator(QLocale());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sends files and folders through Corvex from the tray."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption autostart(QString(autostartArgument).mid(2),
                                       QStringLiteral("Started at login: wait for the panel's tray."));
    parser.addOption(autostart);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Files and folders to upload."),
                                 QStringLiteral("[FILE…]"));
    // QApplication has taken its own options out of argv.
    const RawArguments arguments(argc, argv);
    parser.process(arguments.text());
    const bool startedAtLogin = parser.isSet(autostart);
    QByteArrayList paths;
    for (const QString& argument : parser.positionalArguments())
        paths.append(arguments.bytesOf(argument));
    const QStringList uris = ApplicationService::argumentUris(paths, localpath::workingFolder());

    ApplicationService service;
    const ApplicationService::Role role = service.claim();
    if (role == ApplicationService::Role::secondary) {
        // Corvex already runs: a start at login has nothing to add.
        if (startedAtLogin || service.handOver(uris))
            return 0;
        std::fputs("corvex: the running Corvex did not answer.\n", stderr);
        return 1;
    }

    AppDelegate delegate(APIClient::shared(), PopoverViews::rootViewUrl(),
                         std::make_unique<DesktopFileChooser>());
    QObject::connect(&service, &ApplicationService::activateRequested, &delegate, &AppDelegate::activate);
    QObject::connect(&service, &ApplicationService::openRequested, &delegate, &AppDelegate::openFiles);
    QObject::connect(&service, &ApplicationService::copyLinkRequested, &delegate,
                     &DesktopServices::copyToPasteboard);
    QObject::connect(&service, &ApplicationService::reloadTransfersRequested, &delegate, [&delegate] {
        delegate.appState().recentTransfers().loadTransfers(true, std::nullopt);
    });

    const QList<QUrl> files = ApplicationService::fileUrls(uris);
    const auto launch = [&delegate, files] {
        // Qt looks for a tray (a StatusNotifier host, else an XEmbed tray on X11) here, once.
        delegate.applicationDidFinishLaunching(QSystemTrayIcon::isSystemTrayAvailable()
                                                   ? AppDelegate::Shell::statusItem
                                                   : AppDelegate::Shell::window);
        if (!files.isEmpty())
            delegate.openFiles(files);
    };
    TrayHostWatch trayHostWatch;
    if (startedAtLogin) {
        QObject::connect(&trayHostWatch, &TrayHostWatch::finished, &delegate, launch);
        trayHostWatch.start();
    } else {
        launch();
    }
    return app.exec();
}
