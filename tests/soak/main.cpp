// corvex-soak: the fault soak and the kill-and-resume runs at length, with their figures on standard output.
// Exits 1 when a guarantee was broken (a corrupt file, a hang, a failure without a message, ...).

#include "faultsoak.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using namespace corvex::soak;

// Both runs share one FaultSoak, which must be prepared first, and a violation in either is enough
// for exit status 1. Status 2 is kept for a preparation that failed, so a caller can tell a setup
// problem from a broken guarantee.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Uploads files of awkward sizes and folders with corvex-upload through a fault-injecting proxy to "
        "corvex-localservice, runs each failed command again as a user would, and checks every assembled "
        "file by sha256; then kills uploads of a large file with SIGKILL and resumes them."));
    parser.addHelpOption();
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed (default 1)."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption faultsOption(QStringLiteral("faults"),
                                          QStringLiteral("Faults to inject at least; 0 skips the fault soak "
                                                         "(default 1000)."),
                                          QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption hangsOption(
        QStringLiteral("hangs"),
        QStringLiteral("Faults that swallow a request until corvex-upload's timeout, 60 s each (default 3)."),
        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption killsOption(QStringLiteral("kill-resume"),
                                         QStringLiteral("Uploads to kill and resume (default 20)."),
                                         QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption killSizeOption(
        QStringLiteral("kill-size-mib"), QStringLiteral("Size of the file killed and resumed (default 100)."),
        QStringLiteral("MIB"), QStringLiteral("100"));
    parser.addOptions({seedOption, faultsOption, hangsOption, killsOption, killSizeOption});
    parser.process(app);

    SoakOptions options;
    // Text that is no number converts to 0. For the fault and kill counts, 0 means that the run is
    // skipped.
    options.seed = parser.value(seedOption).toULongLong();
    options.minFaults = parser.value(faultsOption).toInt();
    options.hangFaults = parser.value(hangsOption).toInt();
    options.verbose = true;
    const int kills = parser.value(killsOption).toInt();
    // The option is in MiB and the run takes bytes: 100 becomes 100 * 1024 * 1024 = 104857600.
    // Starting from a 64-bit value keeps the product in range for sizes of 2048 MiB and more,
    // where an int would overflow.
    const qint64 killSize = parser.value(killSizeOption).toLongLong() * 1024 * 1024;

    QTextStream out(stdout);
    FaultSoak soak(QStringLiteral(CORVEX_UPLOAD_PATH), options);
    // Neither run may start before this has succeeded.
    if (!soak.prepare()) {
        QTextStream(stderr) << "corvex-soak: " << soak.error() << Qt::endl;
        return 2;
    }
    bool broken = false;
    if (options.minFaults > 0) {
        // Qt::endl flushes, so the seed and the counts are on screen before the long run begins
        // and are still there if it is interrupted.
        out << "fault soak, seed " << options.seed << ", at least " << options.minFaults << " faults, "
            << options.hangFaults << " of them hangs" << Qt::endl;
        const SoakFigures figures = soak.runFaultSoak();
        out << figures.report() << Qt::endl;
        // A violation is only remembered here, so the kill-and-resume run still takes place and
        // both reports are printed before the verdict.
        broken = broken || !figures.violations.isEmpty();
    }
    if (kills > 0) {
        const KillResumeFigures figures = soak.runKillResume(kills, killSize);
        out << figures.report() << Qt::endl;
        broken = broken || !figures.violations.isEmpty();
    }
    out << (broken ? "corvex-soak: a guarantee was broken (VIOLATION above)"
                   : "corvex-soak: all guarantees held")
        << Qt::endl;
    // The same flag chooses the last line and the status, so the two cannot disagree.
    return broken ? 1 : 0;
}
