#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

// Started where no windowing platform can be opened (no display, or Wayland without a compositor), corvex
// says so in one line and ends with status 1, rather than abort with a core dump.
class TestNoPlatform : public QObject
{
    Q_OBJECT

private slots:
    void noPlatformIsOneLineAndExitStatusOne_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("X11 without a display") << "xcb";
        QTest::newRow("Wayland without a compositor") << "wayland";
    }
    void noPlatformIsOneLineAndExitStatusOne()
    {
        QFETCH(QString, platform);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("corvex-test-no-such-display"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QProcess corvex;
        corvex.setProcessEnvironment(environment);
        corvex.start(QStringLiteral(CORVEX_APP_PATH), {});
        QVERIFY(corvex.waitForFinished(60000));
        QCOMPARE(corvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvex.exitCode(), 1);
        const QList<QByteArray> lines = corvex.readAllStandardError().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("corvex: no display could be opened"), lines.first().constData());
    }
};

QTEST_GUILESS_MAIN(TestNoPlatform)
#include "tst_noplatform.moc"
