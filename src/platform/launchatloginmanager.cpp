#include "platform/launchatloginmanager.h"

#include "platform/appidentity.h"
#include "platform/desktopentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace corvex {

namespace {

QString entryPath()
{
    // The base directory rules say a relative XDG_CONFIG_HOME is invalid and must be ignored.
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/autostart/") + appId + QStringLiteral(".desktop");
}

QByteArray entryContents()
{
    const QString exec =
        desktopentry::execValue(QCoreApplication::applicationFilePath()) + u' ' + autostartArgument;
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Corvex\n") +
           "Icon=" + QByteArray(appId.data(), appId.size()) + "\n" + "Exec=" + exec.toUtf8() + "\n" +
           QByteArrayLiteral("Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n");
}

// A refused write is not reported: it shows in the state read back afterwards.
void writeEntry()
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    // Written aside and renamed into place, so a session starting meanwhile never reads half an entry.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(entryContents());
    file.commit();
}

} // namespace

bool LaunchAtLoginManager::isEnabled()
{
    QFile file(entryPath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray contents = file.readAll();
    // Desktops switch an entry off with Hidden=true (KDE and the autostart rules) or with GNOME's own key.
    return !desktopentry::value(contents, QStringLiteral("Exec")).isEmpty() &&
           desktopentry::value(contents, QStringLiteral("Hidden")) != u"true" &&
           desktopentry::value(contents, QStringLiteral("X-GNOME-Autostart-enabled")) != u"false";
}

bool LaunchAtLoginManager::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return enabled;
    if (enabled)
        writeEntry();
    else
        QFile::remove(entryPath());
    return isEnabled();
}

} // namespace corvex
