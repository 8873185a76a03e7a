/*
 * Checks that TrayHostWatch emits finished once, with true when a tray host appears and false when
 * the limit passes or there is no bus. Each case starts a watch, spies on that signal and, where a
 * host is needed, runs the watcher process. That process is shared by the cases, so cleanup stops
 * it and waits until its bus name is gone.
 */
#include "app/trayhostwatch.h"
#include "watchdog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace corvex;
using namespace corvex::test;
using namespace std::chrono_literals;

// The wait for a tray host at login, against the test StatusNotifierWatcher on a private bus.
class TestTrayHostWatch : public QObject
{
    Q_OBJECT

    QProcess m_watcher;
    std::unique_ptr<Watchdog> m_watchdog;

    // Returns true only after the process has printed "ready", so callers needn't guess how long
    // it takes to start.
    bool startWatcher(const QStringList& arguments = {})
    {
        m_watcher.start(QStringLiteral(CORVEX_TEST_WATCHER_PATH), arguments);
        return m_watcher.waitForStarted() && m_watcher.waitForReadyRead(10000) &&
               m_watcher.readLine().trimmed() == "ready";
    }

private slots:
    void init() { m_watchdog = std::make_unique<Watchdog>(60s); }
    void cleanup()
    {
        m_watcher.terminate();
        m_watcher.waitForFinished();
        // The next case starts without the watcher's name on the bus.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.kde.StatusNotifierWatcher")));
        m_watchdog.reset();
    }

    void hostThatComesLaterIsFound_data()
    {
        QTest::addColumn<QStringList>("watcherArguments");
        QTest::newRow("watcher with a host") << QStringList{};
        // KDE's watcher runs before the panel that hosts the icons registers.
        QTest::newRow("watcher first, host later") << QStringList{u"--host-after"_qs, u"1000"_qs};
    }
    void hostThatComesLaterIsFound()
    {
        QFETCH(QStringList, watcherArguments);
        TrayHostWatch watch(30s);
        QSignalSpy finished(&watch, &TrayHostWatch::finished);
        watch.start();
        // The wait runs the event loop, so a watch that gave up early would be caught by the next
        // line.
        QTest::qWait(500);
        QCOMPARE(finished.size(), 0);

        QVERIFY(startWatcher(watcherArguments));
        // 20 seconds is less than the watch's limit of 30, so the signal can't come from the limit
        // running out.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.first().first().toBool(), true);
    }

    void noHostWithinTheLimit()
    {
        TrayHostWatch watch(1s);
        QSignalSpy finished(&watch, &TrayHostWatch::finished);
        watch.start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), false);
        // A host that comes afterwards changes nothing: the decision is made.
        QVERIFY(startWatcher());
        QTest::qWait(500);
        QCOMPARE(finished.size(), 1);
    }

    void withoutBusTheAnswerComesAtOnce()
    {
        const QDBusConnection noBus = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/corvex-no-bus"), QStringLiteral("no-bus"));
        QVERIFY(!noBus.isConnected());
        TrayHostWatch watch(30s, noBus);
        QSignalSpy finished(&watch, &TrayHostWatch::finished);
        watch.start();
        // QSignalSpy::wait counts only emissions made while it waits, so finished has to arrive
        // through the event loop and not from inside start(). Five seconds, against a limit of 30,
        // rules out a timeout as its cause.
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().toBool(), false);
    }
};

QTEST_GUILESS_MAIN(TestTrayHostWatch)
#include "tst_trayhostwatch.moc"
