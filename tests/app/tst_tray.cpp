#include "corvexprocess.h"
#include "localservice.h"
#include "waituntil.h"
#include "watchdog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>

using namespace corvex::test;
using namespace std::chrono_literals;

namespace {

// Whether a window titled "Corvex" is mapped on the display.
bool corvexWindowShown()
{
    return !outputOf(QStringLiteral("xdotool"),
                     {u"search"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"^Corvex$"_qs})
                .trimmed()
                .isEmpty();
}

// The window states (_NET_WM_STATE) of the mapped window titled "Corvex".
QString corvexWindowStates()
{
    const QString window =
        outputOf(QStringLiteral("xdotool"), {u"search"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"^Corvex$"_qs})
            .trimmed();
    return outputOf(QStringLiteral("xprop"), {u"-id"_qs, window, u"_NET_WM_STATE"_qs});
}

// The test StatusNotifierWatcher, a tray host's side of the protocol.
class Watcher
{
public:
    ~Watcher()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }
    bool start()
    {
        m_process.start(QStringLiteral(CORVEX_TEST_WATCHER_PATH), {});
        return m_process.waitForStarted() && nextLine(10s) == u"ready";
    }
    // The "SERVICE PATH" of the next item that registers.
    QStringList nextItem(std::chrono::milliseconds timeout = 30s)
    {
        const QString line = nextLine(timeout);
        if (!line.startsWith(u"item "))
            return {};
        return line.mid(5).split(u' ');
    }

private:
    QString nextLine(std::chrono::milliseconds timeout)
    {
        const QDeadlineTimer deadline(timeout);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(100);
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
};

QDBusMessage callItem(const QStringList& item, const QString& interface, const QString& method,
                      const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(item.value(0), item.value(1), interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

QVariant itemProperty(const QStringList& item, const QString& name)
{
    const QDBusMessage answer = callItem(item, u"org.freedesktop.DBus.Properties"_qs, u"Get"_qs,
                                         {u"org.kde.StatusNotifierItem"_qs, name});
    return answer.arguments().isEmpty() ? QVariant()
                                        : answer.arguments().first().value<QDBusVariant>().variant();
}

struct MenuEntry
{
    int id = 0;
    QString label;
    bool separator = false;
    QList<QStringList> shortcut;
};

// The top level of a com.canonical.dbusmenu layout: (id, properties, children).
QList<MenuEntry> readLayout(const QDBusArgument& layout)
{
    QList<MenuEntry> entries;
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        MenuEntry entry;
        QVariantMap itemProperties;
        item.beginStructure();
        item >> entry.id >> itemProperties;
        item.endStructure();
        entry.label = itemProperties.value(u"label"_qs).toString();
        entry.separator = itemProperties.value(u"type"_qs).toString() == u"separator";
        if (itemProperties.contains(u"shortcut"_qs)) {
            const QDBusArgument keys = itemProperties.value(u"shortcut"_qs).value<QDBusArgument>();
            keys.beginArray();
            while (!keys.atEnd()) {
                QStringList combination;
                keys >> combination;
                entry.shortcut.append(combination);
            }
            keys.endArray();
        }
        entries.append(entry);
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

} // namespace

// The real executable in a real tray: a StatusNotifierItem host on a private bus, an XEmbed tray (trayer)
// on Xvfb, and no tray at all.
class TestTray : public QObject
{
    Q_OBJECT

    LocalService m_service;
    std::unique_ptr<Watchdog> m_watchdog;

private slots:
    void initTestCase() { QVERIFY(m_service.start()); }
    void init() { m_watchdog = std::make_unique<Watchdog>(120s); }
    void cleanup() { m_watchdog.reset(); }

    void statusNotifierHostShowsTheItem()
    {
        Watcher watcher;
        QVERIFY(watcher.start());
        CorvexProcess corvex(m_service.baseUrl());
        QVERIFY(corvex.start());
        const QStringList item = watcher.nextItem();
        QCOMPARE(item.size(), 2);
        QCOMPARE(itemProperty(item, u"ToolTip"_qs).isValid(), true);
        // What hosts list the item under, as the user knows the application.
        QCOMPARE(itemProperty(item, u"Title"_qs).toString(), u"Corvex"_qs);
        QVERIFY(!corvexWindowShown());

        // The host's Activate is a left click: it toggles the popover.
        QCOMPARE(callItem(item, u"org.kde.StatusNotifierItem"_qs, u"Activate"_qs, {0, 0}).type(),
                 QDBusMessage::ReplyMessage);
        QVERIFY(waitUntil(corvexWindowShown));
        // No button in a task list or pager: the popover belongs to the tray icon.
        const QString states = corvexWindowStates();
        QVERIFY2(states.contains(u"_NET_WM_STATE_SKIP_TASKBAR"_qs), qPrintable(states));
        QVERIFY2(states.contains(u"_NET_WM_STATE_SKIP_PAGER"_qs), qPrintable(states));
        QCOMPARE(callItem(item, u"org.kde.StatusNotifierItem"_qs, u"Activate"_qs, {0, 0}).type(),
                 QDBusMessage::ReplyMessage);
        QVERIFY(waitUntil([] { return !corvexWindowShown(); }));

        // The exported menu lists the items, with the quit shortcut.
        const QString menuPath = itemProperty(item, u"Menu"_qs).value<QDBusObjectPath>().path();
        QVERIFY(!menuPath.isEmpty());
        const QDBusMessage layout = callItem({item.first(), menuPath}, u"com.canonical.dbusmenu"_qs,
                                             u"GetLayout"_qs, {0, -1, QStringList()});
        QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);
        const QList<MenuEntry> entries = readLayout(layout.arguments().at(1).value<QDBusArgument>());
        QStringList labels;
        for (const MenuEntry& entry : entries)
            labels.append(entry.separator ? u"---"_qs : entry.label);
        QCOMPARE(labels, (QStringList{u"Open Corvex"_qs, u"Upload Files…"_qs, u"Upload Folder…"_qs,
                                      u"Open Website"_qs, u"---"_qs, u"Quit Corvex"_qs}));
        QCOMPARE(entries.last().shortcut, (QList<QStringList>{{u"Control"_qs, u"Q"_qs}}));

        // Its first item shows the popover, for hosts that open the menu on a left click, and never hides
        // it; the last quits.
        callItem({item.first(), menuPath}, u"com.canonical.dbusmenu"_qs, u"Event"_qs,
                 {entries.first().id, u"clicked"_qs, QVariant::fromValue(QDBusVariant(0)), 0u});
        QVERIFY(waitUntil(corvexWindowShown));
        callItem({item.first(), menuPath}, u"com.canonical.dbusmenu"_qs, u"Event"_qs,
                 {entries.first().id, u"clicked"_qs, QVariant::fromValue(QDBusVariant(0)), 0u});
        // A toggle would hide it again at once.
        QTest::qWait(500);
        QVERIFY(corvexWindowShown());
        callItem({item.first(), menuPath}, u"com.canonical.dbusmenu"_qs, u"Event"_qs,
                 {entries.last().id, u"clicked"_qs, QVariant::fromValue(QDBusVariant(0)), 0u});
        QVERIFY(corvex.process().waitForFinished(10000));
        QCOMPARE(corvex.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvex.process().exitCode(), 0);
    }

    void hostThatComesLateAtLoginStillGetsTheIcon()
    {
        // Started at login before the panel: no tray host yet.
        CorvexProcess corvex(m_service.baseUrl());
        QVERIFY(corvex.start({u"--autostart"_qs}));
        // Its name on the bus is taken just before it starts to look for a host.
        QVERIFY(waitForBusName(u"com.driftbay.Corvex"_qs));
        Watcher watcher;
        QVERIFY(watcher.start());
        QCOMPARE(watcher.nextItem().size(), 2);
        QVERIFY(!corvexWindowShown());
    }

    void xembedTrayShowsTheIcon()
    {
        QProcess trayer;
        trayer.start(u"trayer"_qs, {u"--edge"_qs, u"top"_qs, u"--align"_qs, u"right"_qs, u"--widthtype"_qs,
                                    u"pixel"_qs, u"--width"_qs, u"120"_qs, u"--height"_qs, u"24"_qs});
        QVERIFY(trayer.waitForStarted());
        QString trayWindow;
        QVERIFY2(waitUntil([&] {
                     trayWindow = outputOf(u"xdotool"_qs,
                                           {u"search"_qs, u"--onlyvisible"_qs, u"--class"_qs, u"trayer"_qs})
                                      .section(u'\n', 0, 0);
                     return !trayWindow.isEmpty();
                 }),
                 trayer.readAllStandardError().constData());
        // Where the tray is, once it has laid itself out.
        const auto trayGeometry = [&trayWindow] {
            const QString info = outputOf(u"xwininfo"_qs, {u"-id"_qs, trayWindow});
            const auto field = [&info](const QString& name) {
                return QRegularExpression(name + QStringLiteral(":\\s+(-?\\d+)"))
                    .match(info)
                    .captured(1)
                    .toInt();
            };
            return QRect(field(u"Absolute upper-left X"_qs), field(u"Absolute upper-left Y"_qs),
                         field(u"Width"_qs), field(u"Height"_qs));
        };

        CorvexProcess corvex(m_service.baseUrl());
        QVERIFY(corvex.start());
        // The icon is a window of the corvex class, embedded inside the tray.
        static const QRegularExpression iconLine(QStringLiteral(
            "\\(\"corvex\" \"Corvex\"\\)\\s+(\\d+)x(\\d+)[+-]\\d+[+-]\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
        QRect icon;
        QRect tray;
        QVERIFY(waitUntil([&] {
            const QRegularExpressionMatch match =
                iconLine.match(outputOf(u"xwininfo"_qs, {u"-root"_qs, u"-tree"_qs}));
            icon = QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                         match.captured(2).toInt());
            tray = trayGeometry();
            return match.hasMatch() && tray.contains(icon);
        }));
        QVERIFY(!corvexWindowShown());
        trayer.terminate();
        trayer.waitForFinished();
    }

    void withoutTrayTheWindowOpens_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("no tray") << true;
        QTest::newRow("no session bus") << false;
    }
    void withoutTrayTheWindowOpens()
    {
        QFETCH(bool, withBus);
        CorvexProcess corvex(m_service.baseUrl());
        if (!withBus)
            corvex.setEnvironment(u"DBUS_SESSION_BUS_ADDRESS"_qs, u"unix:path=/nonexistent/corvex-no-bus"_qs);
        QVERIFY(corvex.start());
        QVERIFY(waitUntil(corvexWindowShown));
        if (withBus) {
            // Started again, it hands over to the running one, whose window stays.
            QCOMPARE(CorvexProcess().run(), 0);
            QVERIFY(corvexWindowShown());
        }
    }
};

QTEST_GUILESS_MAIN(TestTray)
#include "tst_tray.moc"
