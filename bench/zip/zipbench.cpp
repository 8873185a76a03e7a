// Archives one folder with FolderArchiver and with `zip -r -q`, in alternating turns, and prints wall
// time, CPU time and archive size of each; with --levels it first measures deflate levels 1 to 9 on a
// sample of the folder's compressible files, the measurement behind FolderArchiver's level.
#include "services/folderarchiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <zip.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace corvex;

namespace {

struct Run
{
    double wallSeconds = 0;
    double cpuSeconds = 0;
    qint64 bytes = 0;
};

// Adds user and system time: RUSAGE_SELF covers all threads of this process, RUSAGE_CHILDREN only
// children that have ended and been waited for. The totals keep growing, so callers take the
// difference of two readings.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Keeps the first three fields, the averages over 1, 5 and 15 minutes: "0.50 0.40 0.30 1/200 999"
// becomes "0.50 0.40 0.30". Empty if the file cannot be opened.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2)
                                          : QString();
}

bool passesUnzipTest(const QString& archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive});
    // Waits without a time limit. waitForFinished is also false if unzip could not be started, and
    // the exit code means something only after a normal exit.
    return unzip.waitForFinished(-1) && unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
}

// The archive path must be absolute, since zip runs in another working directory, the folder's
// parent: for /data/src it runs in /data and is given src, so entry names start with src/.
Run runZip(const QString& folder, const QString& archive)
{
    // zip would update an archive already there instead of making a new one, which would distort
    // both time and size.
    QFile::remove(archive);
    QProcess zip;
    zip.setWorkingDirectory(QFileInfo(folder).path());
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-r"), QStringLiteral("-q"), archive, QFileInfo(folder).fileName()});
    // Waiting also reaps the child, and only then does its time enter RUSAGE_CHILDREN, so the
    // second CPU reading must come after this.
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0)
        qFatal("zip failed: %s", zip.readAllStandardError().constData());
    Run run{.wallSeconds = double(timer.nsecsElapsed()) / 1e9,
            .cpuSeconds = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
    run.bytes = QFileInfo(archive).size();
    return run;
}

// The archive is left on disk and its path handed back through the pointer; the caller passes it
// to FolderArchiver::cleanup. The size is read after both clocks, so it costs the result nothing.
Run runArchiver(const QString& folder, QString* archive)
{
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    const QUrl made = FolderArchiver::zipDirectory(QUrl::fromLocalFile(folder));
    Run run{.wallSeconds = double(timer.nsecsElapsed()) / 1e9,
            .cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuBefore};
    *archive = made.toLocalFile();
    run.bytes = QFileInfo(*archive).size();
    return run;
}

// Deflates the same files at each level with libzip, as FolderArchiver would, and reports time and size.
void measureLevels(const QString& folder, qint64 sampleBytes, QTextStream& out)
{
    QStringList files;
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    // The limit is tested before each file, so the last one taken may push the total over it.
    while (it.hasNext() && total < sampleBytes) {
        const QString path = it.next();
        static const QStringList compressible = {QStringLiteral("h"),   QStringLiteral("hpp"),
                                                 QStringLiteral("c"),   QStringLiteral("cpp"),
                                                 QStringLiteral("txt"), QStringLiteral("md")};
        if (!compressible.contains(QFileInfo(path).suffix()))
            continue;
        files.append(path);
        total += QFileInfo(path).size();
    }
    out << "Deflate levels on " << files.size() << " text files, " << total / (1024 * 1024) << " MiB:\n";
    out << "  level  seconds  MB/s    archive MiB  ratio\n";
    const QString archive = QDir::temp().filePath(QStringLiteral("corvex-levels.zip"));
    // "Level 0" is an untimed pass that stores the files: the first pass over them is slower (file system
    // caches), and level 1 should not pay for that.
    for (int level = 0; level <= 9; ++level) {
        // ZIP_EXCL makes zip_open fail on an existing file, so the archive of the pass before must
        // be gone.
        QFile::remove(archive);
        QElapsedTimer timer;
        timer.start();
        int error = 0;
        zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_EXCL, &error);
        for (qsizetype i = 0; i < files.size(); ++i) {
            zip_source_t* source = zip_source_file(zip, QFile::encodeName(files.at(i)).constData(), 0, 0);
            // The index serves as the entry name, which keeps names unique even if files in
            // different subfolders are called the same.
            const zip_int64_t index = zip_file_add(zip, QByteArray::number(i).constData(), source, 0);
            zip_set_file_compression(zip, zip_uint64_t(index), level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     zip_uint32_t(level));
        }
        // libzip has only noted the files so far; they are read, compressed and written in
        // zip_close, so the timer must span it. After a failure the handle stays open, which is
        // why zip_strerror can still use it.
        if (zip_close(zip) != 0)
            qFatal("libzip failed: %s", zip_strerror(zip));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const qint64 size = QFileInfo(archive).size();
        if (level == 0)
            continue;
        // MB/s counts millions of input bytes, while the archive column is in MiB. The ratio is
        // archive to input: 64 MiB from 256 MiB prints 0.250.
        out << QString::asprintf("  %5d  %7.2f  %6.1f  %11.1f  %5.3f\n", level, seconds,
                                 double(total) / 1e6 / seconds, double(size) / 1048576.0,
                                 double(size) / double(total));
        out.flush();
    }
    QFile::remove(archive);
}

// Sorts its own copy. With three values it picks index 1; with an even count it would pick the
// upper of the middle two. The list must not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool levels = args.removeAll(QStringLiteral("--levels")) > 0;
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: zipbench [--levels] FOLDER WORKDIR\n");
        return 2;
    }
    const QString folder = QFileInfo(args.at(0)).absoluteFilePath();
    const QString work = QFileInfo(args.at(1)).absoluteFilePath();
    // Archives land on the same file system as zip's: the working folder's cache.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(work + QStringLiteral("/cache")));
    QTextStream out(stdout);

    out << "Cores: " << QThread::idealThreadCount() << ", load average before: " << loadAverage() << "\n";
    if (levels)
        measureLevels(folder, 256ll * 1024 * 1024, out);

    constexpr int rounds = 3;
    QList<Run> zipRuns, archiverRuns;
    const QString zipArchive = work + QStringLiteral("/zip-r.zip");
    QString archive;
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so neither always meets a cache the other warmed or a busier machine.
        for (int turn = 0; turn < 2; ++turn) {
            // Round 1 runs zip first, round 2 FolderArchiver, round 3 zip again. The same parity
            // test below picks the run just added and its label, so the three must stay alike.
            if ((round + turn) % 2 == 0) {
                zipRuns.append(runZip(folder, zipArchive));
            } else {
                // The archive of the round before is handed to cleanup outside the timed part; the
                // last one stays for the unzip test.
                if (!archive.isEmpty())
                    FolderArchiver::cleanup(
                        {PreparedUploadItem{.fileURL = QUrl::fromLocalFile(archive), .isTemporary = true}});
                archiverRuns.append(runArchiver(folder, &archive));
            }
            const Run& last = (round + turn) % 2 == 0 ? zipRuns.last() : archiverRuns.last();
            out << QString::asprintf("  round %d  %-13s wall %6.2f s  cpu %6.2f s  size %8.1f MiB\n",
                                     round + 1, (round + turn) % 2 == 0 ? "zip -r -q" : "FolderArchiver",
                                     last.wallSeconds, last.cpuSeconds, double(last.bytes) / 1048576.0);
            out.flush();
        }
    }

    // Only the last archive of each program is tested, and this must come before both are removed.
    const bool zipValid = passesUnzipTest(zipArchive);
    const bool archiveValid = passesUnzipTest(archive);
    FolderArchiver::cleanup(
        {PreparedUploadItem{.fileURL = QUrl::fromLocalFile(archive), .isTemporary = true}});
    QFile::remove(zipArchive);

    const auto medianOf = [](const QList<Run>& runs, double Run::*field) {
        QList<double> values;
        for (const Run& run : runs)
            values.append(run.*field);
        return median(values);
    };
    const double zipWall = medianOf(zipRuns, &Run::wallSeconds);
    const double ourWall = medianOf(archiverRuns, &Run::wallSeconds);
    const double zipCpu = medianOf(zipRuns, &Run::cpuSeconds);
    const double ourCpu = medianOf(archiverRuns, &Run::cpuSeconds);
    // Sizes come from the last round and are not medians.
    const double zipSize = double(zipRuns.last().bytes);
    const double ourSize = double(archiverRuns.last().bytes);

    out << "Medians of " << rounds << " rounds:\n";
    out << QString::asprintf("  zip -r -q       wall %6.2f s  cpu %6.2f s  size %8.1f MiB  unzip -t %s\n",
                             zipWall, zipCpu, zipSize / 1048576.0, zipValid ? "ok" : "FAILED");
    out << QString::asprintf("  FolderArchiver  wall %6.2f s  cpu %6.2f s  size %8.1f MiB  unzip -t %s\n",
                             ourWall, ourCpu, ourSize / 1048576.0, archiveValid ? "ok" : "FAILED");
    // A ratio below 1 means FolderArchiver needed less: 6 s against zip's 12 s gives 0.50. The
    // targets are only printed; the exit code below depends on the unzip tests alone.
    out << QString::asprintf(
        "  time ratio %.2f (target <= 0.60), cpu ratio %.2f, size ratio %.3f (target 0.90 to 1.10)\n",
        ourWall / zipWall, ourCpu / zipCpu, ourSize / zipSize);
    out << "Load average after: " << loadAverage() << "\n";
    return zipValid && archiveValid ? 0 : 1;
}
