// test-statusnotifierwatcher: the StatusNotifierWatcher that a tray host provides (KDE's, GNOME's
// AppIndicator extension), small enough for tests. One host counts as registered from the start, or from
// --host-after MS on. Each item it registers is printed as "item SERVICE PATH" on standard output.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

class StatusNotifierWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    // Qt reads these through introspection, so they must be listed there.
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return m_hostRegistered; }
    int protocolVersion() const { return 0; }

    void registerHost()
    {
        m_hostRegistered = true;
        emit StatusNotifierHostRegistered();
    }

public slots:
    void RegisterStatusNotifierItem(const QString& serviceOrPath)
    {
        // An item names its bus name (its object then is /StatusNotifierItem) or only its object path.
        const bool isPath = serviceOrPath.startsWith(u'/');
        const QString service = isPath ? message().service() : serviceOrPath;
        const QString path = isPath ? serviceOrPath : QStringLiteral("/StatusNotifierItem");
        const QString item = service + path;
        if (!m_items.contains(item))
            m_items.append(item);
        std::printf("item %s %s\n", qPrintable(service), qPrintable(path));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) { registerHost(); }

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
    bool m_hostRegistered = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype hostAfter = arguments.indexOf(QStringLiteral("--host-after"));

    StatusNotifierWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllContents) ||
        !bus.registerService(watcherService)) {
        std::fputs("test-statusnotifierwatcher: cannot own org.kde.StatusNotifierWatcher\n", stderr);
        return 1;
    }
    if (hostAfter >= 0 && hostAfter + 1 < arguments.size())
        QTimer::singleShot(arguments.at(hostAfter + 1).toInt(), &watcher,
                           [&watcher] { watcher.registerHost(); });
    else
        watcher.registerHost();
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "statusnotifierwatcher.moc"
