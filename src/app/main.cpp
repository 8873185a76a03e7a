// CorvexApp: the tray application. The first instance owns the app ID on the session bus; a later
// `corvex [FILE…]` hands its files (or just a request to show the popover) to it and ends.

#include "app/appdelegate.h"
#include "app/applicationservice.h"
#include "app/trayhostwatch.h"
#include "models/l10n.h"
#include "platform/appidentity.h"
#include "services/apiclient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QSystemTrayIcon>

#include <cstdio>

using namespace corvex;

namespace {

// The popover's root view in the screens' QML module.
const QUrl popoverRootUrl(QStringLiteral("qrc:/qt/qml/Corvex/Views/PopoverRootView.qml"));

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Settings land in ~/.config/corvex/.
    QApplication::setOrganizationName(QStringLiteral("corvex"));
    QApplication::setApplicationName(QStringLiteral("corvex"));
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
    parser.process(app);
    const bool startedAtLogin = parser.isSet(autostart);
    const QStringList uris =
        ApplicationService::argumentUris(parser.positionalArguments(), QDir::currentPath());

    ApplicationService service;
    const ApplicationService::Role role = service.claim();
    if (role == ApplicationService::Role::secondary) {
        // Corvex already runs: a start at login has nothing to add.
        if (startedAtLogin || service.handOver(uris))
            return 0;
        std::fputs("corvex: the running Corvex did not answer.\n", stderr);
        return 1;
    }

    AppDelegate delegate(APIClient::shared(), popoverRootUrl, std::make_unique<DesktopFileChooser>());
    QObject::connect(&service, &ApplicationService::activateRequested, &delegate, &AppDelegate::activate);
    QObject::connect(&service, &ApplicationService::openRequested, &delegate, &AppDelegate::openFiles);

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
