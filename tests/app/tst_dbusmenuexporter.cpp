/*
 * Puts a fresh DBusMenuExporter over one shared four-entry QMenu in each test and checks what its
 * calls return or set off. Layout rows find an entry by id and compare its properties; the other
 * tests count signals with spies, for clicks and for layout changes. The menu is built once and
 * keeps its changes: the last test renames the first entry, so the rows expecting the old label
 * must run earlier, as Qt Test's declaration order ensures.
 */
#include "app/dbusmenuexporter.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace corvex;

// What a host reads of the exported menu, called as QtDBus calls the exporter, without a bus.
class TestDBusMenuExporter : public QObject
{
    Q_OBJECT

    QMenu m_menu;
    // Owned by m_menu, as addAction makes the menu its parent.
    QAction* m_open = nullptr;
    QAction* m_disabled = nullptr;

private slots:
    void initTestCase()
    {
        // The order of these additions fixes the ids used below: 1 for this entry, 3 for the
        // separator, 4 for Quit.
        m_open = m_menu.addAction(QStringLiteral("&Open Corvex"));
        m_open->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
        m_menu.addAction(QStringLiteral("Fish && Chips_2"));
        m_menu.addSeparator();
        m_disabled = m_menu.addAction(QStringLiteral("Quit"));
        m_disabled->setEnabled(false);
    }

    // Mnemonics as dbusmenu marks them (an underscore), Qt's escapes undone, dbusmenu's own added.
    void layoutDescribesEachItem_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("mnemonic and shortcut")
            << 1
            << QVariantMap{{u"label"_qs, u"_Open Corvex"_qs},
                           {u"shortcut"_qs,
                            QVariant::fromValue(QList<QStringList>{{u"Control"_qs, u"Shift"_qs, u"O"_qs}})}};
        QTest::newRow("escaped ampersand, underscore")
            << 2 << QVariantMap{{u"label"_qs, u"Fish & Chips__2"_qs}};
        QTest::newRow("separator") << 3 << QVariantMap{{u"type"_qs, u"separator"_qs}};
        QTest::newRow("disabled") << 4 << QVariantMap{{u"label"_qs, u"Quit"_qs}, {u"enabled"_qs, false}};
    }
    void layoutDescribesEachItem()
    {
        QFETCH(int, id);
        QFETCH(QVariantMap, expected);
        const DBusMenuExporter exporter(&m_menu);
        DBusMenuLayoutItem layout;
        // Parent 0 is the root, depth -1 takes all levels, and the empty name list asks for every
        // property.
        exporter.GetLayout(0, -1, {}, layout);
        QCOMPARE(layout.children.size(), 4);
        const DBusMenuLayoutItem& item = layout.children.at(id - 1);
        QCOMPARE(item.id, id);
        // Comparing the keys first makes a surplus property fail too, such as "enabled" sent for
        // an entry that is enabled.
        QCOMPARE(item.properties.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (it.key() == u"shortcut")
                QCOMPARE(item.properties.value(it.key()).value<QList<QStringList>>(),
                         it.value().value<QList<QStringList>>());
            else
                QCOMPARE(item.properties.value(it.key()), it.value());
        }
    }

    void clickTriggersTheItemAfterTheAnswer()
    {
        DBusMenuExporter exporter(&m_menu);
        QSignalSpy triggered(m_open, &QAction::triggered);
        exporter.Event(1, u"hovered"_qs, QDBusVariant(0), 0);
        exporter.Event(1, u"clicked"_qs, QDBusVariant(0), 0);
        QCOMPARE(triggered.size(), 0); // not inside the call: an item may quit or run a loop of its own
        QTRY_COMPARE(triggered.size(), 1);
        // The call returns the ids it could not find: 9 is not in the menu, while the click on 1
        // still goes through and raises the count from 1 to 2.
        QCOMPARE(exporter.EventGroup(
                     {{.id = 1, .eventId = u"clicked"_qs, .data = QDBusVariant(0), .timestamp = 0},
                      {.id = 9, .eventId = u"clicked"_qs, .data = QDBusVariant(0), .timestamp = 0}}),
                 QList<int>{9});
        QTRY_COMPARE(triggered.size(), 2);
    }

    void changedItemAnnouncesANewLayout()
    {
        DBusMenuExporter exporter(&m_menu);
        QSignalSpy updated(&exporter, &DBusMenuExporter::LayoutUpdated);
        DBusMenuLayoutItem before;
        const uint revision = exporter.GetLayout(0, -1, {}, before);
        m_open->setText(QStringLiteral("Open"));
        // Checked without running the event loop, so the signal has to come during setText itself.
        QCOMPARE(updated.size(), 1);
        DBusMenuLayoutItem after;
        QVERIFY(exporter.GetLayout(0, -1, {}, after) > revision);
        QCOMPARE(after.children.first().properties.value(u"label"_qs), u"Open"_qs);
    }
};

QTEST_MAIN(TestDBusMenuExporter)
#include "tst_dbusmenuexporter.moc"
