#include "faultsoak.h"
#include "watchdog.h"

#include <QTest>

using namespace corvex::soak;
using namespace corvex::test;

// A short fault soak with a fixed seed: passes over the upload set through the fault proxy until 20 faults
// have fired, and two
// uploads killed with SIGKILL and resumed. What is asserted is what the engine guarantees, whatever the
// timing: no corrupt file, no hang, no crash, a message for every failure, no chunk the service held sent
// again, no temporary archive left. `make soak` runs the same at length.
class TestFaultSoak : public QObject
{
    Q_OBJECT

    static constexpr qint64 killResumeSize = 25 * 1024 * 1024;

private slots:
    void faultsBreakNoGuarantee()
    {
        Watchdog watchdog(std::chrono::seconds(880));
        FaultSoak soak(QStringLiteral(CORVEX_UPLOAD_PATH), SoakOptions{.seed = 1, .minFaults = 20});
        QVERIFY2(soak.prepare(), qPrintable(soak.error()));

        const SoakFigures figures = soak.runFaultSoak();
        qInfo().noquote() << figures.report();
        QVERIFY2(figures.violations.isEmpty(), qPrintable(figures.violations.join(u'\n')));
        QCOMPARE(figures.corruptFiles, 0);
        QCOMPARE(figures.hangs, 0);
        QCOMPARE(figures.crashes, 0);
        QCOMPARE(figures.failuresWithoutMessage, 0);
        QCOMPARE(figures.uploadsNeverCompleted, 0);
        QCOMPARE(figures.resentBeyondInFlightBytes, 0);
        QCOMPARE(figures.leftoverArchives, 0);
        // Every upload ended complete, and every file of it was checked.
        QCOMPARE(figures.filesChecked, figures.filesUploaded);
        // The soak proves something only when faults broke runs and the failed commands were run again.
        QVERIFY(figures.failuresWithMessage > 0);
        QVERIFY(figures.runs > figures.uploads);

        const KillResumeFigures kills = soak.runKillResume(2, killResumeSize);
        qInfo().noquote() << kills.report();
        QVERIFY2(kills.violations.isEmpty(), qPrintable(kills.violations.join(u'\n')));
        for (const KillResume& upload : kills.uploads) {
            QVERIFY(upload.resumed);
            QVERIFY(upload.intact);
            QCOMPARE(upload.resentBeyondInFlightBytes, 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestFaultSoak)
#include "tst_faultsoak.moc"
