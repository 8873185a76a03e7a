/*
 * Runs the upload program as a child process against a local service, through a proxy that breaks
 * connections, and records whether uploads end complete, intact and without needless re-sending.
 * prepare() has to succeed first: it starts the service and writes the seeded source files.
 * runFaultSoak() repeats the upload set until enough faults have fired, while runKillResume()
 * kills uploads partway and runs them again. Around a run, heldChunks() asks the service what it
 * has, runTool() runs the program, and analyseRun() compares the request log with that answer. The
 * comparison builds on m_geometry, m_sentChunks and m_assembled, which gather over the runs of one
 * upload and are cleared by resetService().
 */
#include "faultsoak.h"

#include "processstacks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>

#include <zip.h>

#include <array>

namespace corvex::soak {

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// The re-sent byte counts and the border sizes in prepare() are reckoned with this, so it has to
// equal the chunk size the upload program uses.
constexpr qint64 kChunkSize = 10 * kMiB;
// A user runs a failed command again. The first runs of an upload go through faults, the last ones
// through a sound network, so that every upload must end complete.
constexpr int kFaultyRuns = 4;
constexpr int kSoundRuns = 3;
// Drawn anew for each connection of a faulty run, so about one connection in five is left alone.
constexpr double kFaultPerConnection = 0.8;
constexpr double kServiceFaultPerRun = 0.4;
// No request of a run waits long without a fault that swallows it (the longest stall is 4 s), so a run
// that lasts this long is hung; each swallowing fault adds one client timeout (60 s) and some.
constexpr qint64 kRunLimitMs = 120 * 1000;
// Added to the limit when such a fault fires: with two of them a run may last 120 + 2 * 75 = 270
// s.
constexpr qint64 kHangAllowanceMs = 75 * 1000;
constexpr int kWaitMs = 30 * 1000;
const QString kEmail = QStringLiteral("soak@example.com");
const QString kServiceFault = QStringLiteral("HTTP 5xx from the service");
// queueServiceFault() picks one by index 0 to 2, and analyseRun() counts answers with these
// statuses as service faults. A change of the list needs the index range changed too.
const QList<int> kServiceFaultStatuses{502, 503, 504};

// The last chunk is shorter and an index past the end gives 0: for 25 MiB, indexes 0 and 1 give 10
// MiB, index 2 gives 5 MiB and index 3 gives 0.
qint64 chunkLength(qint64 fileSize, qint64 index)
{
    return qBound(qint64(0), fileSize - index * kChunkSize, kChunkSize);
}

// runKillResume() takes the index back as what follows the first slash, so a fingerprint must not
// contain one.
QString chunkKey(const QString& fingerprint, qint64 index)
{
    return fingerprint + u'/' + QString::number(index);
}

// The draw lies in [0, 1), so a probability of 0 never succeeds and 1 always does.
bool chance(std::mt19937_64& random, double probability)
{
    return std::uniform_real_distribution<double>(0, 1)(random) < probability;
}

// Both ends are included, and low must not be above high.
qint64 uniform(std::mt19937_64& random, qint64 low, qint64 high)
{
    return std::uniform_int_distribution<qint64>(low, high)(random);
}

// Writes `size` bytes that follow from the seed, as data that does not compress; answers their sha256.
QByteArray writeSource(const QString& path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Only the low 32 bits of the seed count; two seeds that differ above them give the same data.
    QRandomGenerator random{quint32(seed)};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(int(kMiB), Qt::Uninitialized);
    // The last block is cut to what is left: 10 MiB + 1 takes ten full blocks and one byte. A size
    // of 0 skips the loop and still answers the hash of no data, so an empty answer means only
    // that writing failed.
    for (qint64 left = size; left > 0;) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const QByteArrayView piece(block.constData(), qMin(left, qint64(block.size())));
        if (file.write(piece.data(), piece.size()) != piece.size())
            return {};
        hash.addData(piece);
        left -= piece.size();
    }
    return hash.result();
}

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / kMiB, 'f', 1) + QStringLiteral(" MiB");
}

} // namespace

// A source of the upload set: a file, or a folder and the sha256 of each of its files by archive entry.
struct FaultSoak::Item
{
    QString path;
    qint64 size = 0; // of a file
    QByteArray sha256;
    // Keys begin with the folder's own name, as in "Folder/notes.txt", because that is how the
    // archive names its entries.
    QHash<QString, QByteArray> members; // of a folder
    // Tells a folder by its members, so a folder source needs at least one file in it.
    bool isFolder() const { return !members.isEmpty(); }
};

// One command of the upload set, by item name.
struct FaultSoak::Upload
{
    QString label;
    QStringList items;
};

// What one run of the program left behind. runUpload() looks at hung first, then crashed, then the
// exit code, since the exit code says nothing about a run that was killed.
struct FaultSoak::RunResult
{
    // Identifies the run: analyseRun() finds its requests in the service's log by this port.
    quint16 proxyPort = 0;
    // Stays -1 unless the process exited normally.
    int exitCode = -1;
    // Also set when the proxy or the program could not start, and when a sanitizer reported an
    // error.
    bool crashed = false;
    bool hung = false;
    // Set only when the run was ended at its kill point; a run killed for hanging sets hung
    // instead.
    bool killed = false;
    // The bytes that had passed the proxy at the kill, which can be somewhat more than the point
    // asked for.
    qint64 killedAtBytes = 0;
    // Empty when standard output was not a JSON object.
    QJsonObject output;
    QString errors;
    QMap<QString, int> fired;
};

// Chunks a run sent although an earlier run had sent them. Each chunk counts once per run and
// under one heading only.
struct FaultSoak::RunTraffic
{
    // Sent by an earlier run but not held by the service when this run began, so sending it again
    // was needed.
    qint64 resentInFlight = 0;
    // Held by the service when the run began, so sending it again was a waste and counts as a
    // violation.
    qint64 resentBeyondInFlight = 0;
    qint64 resentAfterAssembly = 0;
    int serviceFaults = 0;
    QStringList beyond; // chunks sent again although held
};

// Adds proxy and service faults alike; runFaultSoak() repeats uploads until this total reaches the
// minimum.
int SoakFigures::faults() const
{
    int total = 0;
    for (const int count : faultsByKind)
        total += count;
    return total;
}

QString SoakFigures::report() const
{
    QString text;
    QTextStream out(&text);
    out << "fault soak\n";
    out << "  faults: " << faults() << '\n';
    for (auto it = faultsByKind.cbegin(); it != faultsByKind.cend(); ++it)
        out << "    " << it.key() << ": " << it.value() << '\n';
    out << "  uploads: " << uploads << " (never completed: " << uploadsNeverCompleted << ")\n";
    out << "  runs: " << runs << " (succeeded: " << runsSucceeded << ")\n";
    out << "  failures with a message: " << failuresWithMessage << '\n';
    for (auto it = failureMessages.cbegin(); it != failureMessages.cend(); ++it)
        out << "    " << it.value() << "x " << it.key() << '\n';
    out << "  failures without a message: " << failuresWithoutMessage << '\n';
    out << "  crashes: " << crashes << '\n';
    out << "  hangs: " << hangs << '\n';
    out << "  assembled files checked by sha256: " << filesChecked << " of " << filesUploaded
        << ", corrupt: " << corruptFiles << '\n';
    out << "  bytes re-sent on resume: of chunks in flight " << resentInFlightBytes << " ("
        << mib(resentInFlightBytes) << "), beyond the chunks in flight " << resentBeyondInFlightBytes << '\n';
    out << "  bytes sent again of files already assembled, their answer or the transfer's lost (known "
           "limit): "
        << resentAfterAssemblyBytes << " (" << mib(resentAfterAssemblyBytes) << ")\n";
    out << "  temporary archives left behind: " << leftoverArchives << '\n';
    for (const QString& violation : violations)
        out << "  VIOLATION: " << violation << '\n';
    return text;
}

QString KillResumeFigures::report() const
{
    QString text;
    QTextStream out(&text);
    out << "kill and resume: " << uploads.size() << " uploads of " << mib(fileSize)
        << ", each killed (SIGKILL) at a random byte and run again\n";
    out << "  source sha256 " << sourceSha256 << '\n';
    out << "   #  killed at    held at resume  re-sent in flight  re-sent beyond  result\n";
    qint64 inFlight = 0;
    qint64 beyond = 0;
    int intact = 0;
    // Fills the table and sums up its columns in the same pass, for the closing line.
    for (int i = 0; i < uploads.size(); ++i) {
        const KillResume& upload = uploads[i];
        inFlight += upload.resentInFlightBytes;
        beyond += upload.resentBeyondInFlightBytes;
        intact += upload.intact ? 1 : 0;
        // A field width applies to every item that follows, not just the next, so it is set back
        // to 0 before the gap between columns.
        out << qSetFieldWidth(4) << i + 1 << qSetFieldWidth(0) << "  " << qSetFieldWidth(10)
            << mib(upload.killedAtBytes) << qSetFieldWidth(0) << "  " << qSetFieldWidth(14)
            << mib(upload.heldAtResumeBytes) << qSetFieldWidth(0) << "  " << qSetFieldWidth(17)
            << mib(upload.resentInFlightBytes) << qSetFieldWidth(0) << "  " << qSetFieldWidth(14)
            << upload.resentBeyondInFlightBytes << qSetFieldWidth(0) << "  "
            << (!upload.resumed ? "resume failed"
                : upload.intact ? "sha256 matches"
                                : "CORRUPT")
            << '\n';
    }
    out << "  re-sent of chunks in flight: " << inFlight << " bytes (" << mib(inFlight)
        << "), beyond the chunks in flight: " << beyond << " bytes; sha256 matches in " << intact << " of "
        << uploads.size() << '\n';
    for (const QString& violation : violations)
        out << "  VIOLATION: " << violation << '\n';
    return text;
}

FaultSoak::FaultSoak(QString uploadTool, SoakOptions options)
    : m_uploadTool(std::move(uploadTool)), m_options(options)
{
    // The soak's own requests go to the local service, so a proxy set for the system must not
    // catch them.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

// Defined here and not in the header because the nested types, such as Item, are complete only in
// this file.
FaultSoak::~FaultSoak() = default;

bool FaultSoak::prepare()
{
    if (!m_work.isValid() || !QDir(m_work.path()).mkpath(QStringLiteral("sources/Folder/deep/er")) ||
        !QDir(m_work.path()).mkpath(QStringLiteral("sources/Folder/empty-folder")) ||
        !QDir(m_work.path()).mkpath(QStringLiteral("sources/Notes"))) {
        m_error = QStringLiteral("cannot make a working folder");
        return false;
    }
    if (!m_service.start()) {
        m_error = QStringLiteral("the local service did not start");
        return false;
    }
    const QString sources = m_work.filePath(QStringLiteral("sources"));
    // Sizes around the chunk border: the first three fit in one chunk, 10 MiB + 1 needs a second
    // chunk of a single byte, and 25 MiB ends in a half chunk.
    const QList<std::pair<QString, qint64>> files{
        {QStringLiteral("one-byte.bin"), 1},
        {QStringLiteral("chunk-minus-one.bin"), kChunkSize - 1},
        {QStringLiteral("one-chunk.bin"), kChunkSize},
        {QStringLiteral("chunk-plus-one.bin"), kChunkSize + 1},
        {QStringLiteral("25-mib.bin"), 25 * kMiB},
    };
    // Raised before each file, so that every source has contents of its own and a swap of two
    // files shows in the hash. The files take seed + 1 to seed + 5, the folder members the next
    // five.
    quint64 seed = m_options.seed;
    for (const auto& [name, size] : files) {
        Item item{sources + u'/' + name, size, writeSource(sources + u'/' + name, size, ++seed), {}};
        if (item.sha256.isEmpty()) {
            m_error = QStringLiteral("cannot write ") + item.path;
            return false;
        }
        m_items.insert(name, item);
    }
    // Folders travel as archives of more than one chunk (Folder) and of a few bytes (Notes).
    const QList<std::pair<QString, qint64>> members{
        {QStringLiteral("Folder/deep/er/photo.jpg"), 12 * kMiB},
        {QStringLiteral("Folder/notes.txt"), 3000},
        {QStringLiteral("Folder/empty.txt"), 0},
        {QStringLiteral("Notes/monday.txt"), 700},
        {QStringLiteral("Notes/tuesday.txt"), 1},
    };
    for (const auto& [entry, size] : members) {
        // The first part of the entry name is the folder: "Folder/deep/er/photo.jpg" belongs to
        // "Folder".
        const QString folder = entry.section(u'/', 0, 0);
        // Creates the item at the folder's first member and finds it again for the later ones.
        Item& item = m_items[folder];
        item.path = sources + u'/' + folder;
        const QByteArray sha256 = writeSource(sources + u'/' + entry, size, ++seed);
        if (sha256.isEmpty()) {
            m_error = QStringLiteral("cannot write ") + entry;
            return false;
        }
        item.members.insert(entry, sha256);
    }
    return true;
}

// The names must be keys that prepare() put into m_items; runUpload() looks them up with
// operator[], which would quietly make an empty item for an unknown name.
QList<FaultSoak::Upload> FaultSoak::uploadSet() const
{
    return {
        {QStringLiteral("1 byte"), {QStringLiteral("one-byte.bin")}},
        {QStringLiteral("10 MiB - 1"), {QStringLiteral("chunk-minus-one.bin")}},
        {QStringLiteral("10 MiB"), {QStringLiteral("one-chunk.bin")}},
        {QStringLiteral("10 MiB + 1"), {QStringLiteral("chunk-plus-one.bin")}},
        {QStringLiteral("25 MiB"), {QStringLiteral("25-mib.bin")}},
        {QStringLiteral("folder"), {QStringLiteral("Folder")}},
        {QStringLiteral("two files and a folder"),
         {QStringLiteral("chunk-plus-one.bin"), QStringLiteral("Notes"), QStringLiteral("one-byte.bin")}},
    };
}

SoakFigures FaultSoak::runFaultSoak()
{
    SoakFigures figures;
    // Shared by all uploads of the soak, because each hang costs about a minute of waiting.
    m_hangBudget = m_options.hangFaults;
    const QList<Upload> uploads = uploadSet();
    // The first pass always runs the whole set, even when the minimum is 0 or is reached early.
    // Later passes stop at the first upload that begins with enough faults counted.
    for (int pass = 0; pass == 0 || figures.faults() < m_options.minFaults; ++pass) {
        for (int i = 0; i < uploads.size(); ++i) {
            if (pass > 0 && figures.faults() >= m_options.minFaults)
                break;
            // Gives each upload its own seed, which the violation texts quote: with seed 1, pass 2
            // and upload 3 it is 1000003 + 200 + 3 = 1000206. Passes do not overlap while the set
            // has at most 100 uploads.
            runUpload(uploads[i], figures, m_options.seed * 1000003 + quint64(pass) * 100 + quint64(i));
        }
    }
    return figures;
}

// Repeats one command until it succeeds or its runs are used up. Hung, crashed and failed runs all
// use up a run, and the service keeps its state between them, so that each run has to resume what
// the last one left.
void FaultSoak::runUpload(const Upload& upload, SoakFigures& figures, quint64 seed)
{
    resetService();
    ++figures.uploads;
    if (m_options.verbose) {
        QTextStream(stderr) << "fault soak: upload " << figures.uploads << ", \"" << upload.label << "\", "
                            << figures.faults() << " faults so far" << Qt::endl;
    }
    figures.filesUploaded += int(upload.items.size());
    std::mt19937_64 random(seed);
    QStringList paths;
    QList<Item> items;
    for (const QString& name : upload.items) {
        paths.append(m_items[name].path);
        items.append(m_items[name]);
    }
    const QString where = QStringLiteral("upload \"%1\" (seed %2)").arg(upload.label).arg(seed);
    qint64 lastChunkIndex = 0; // of the largest file; a folder's archive counts as one chunk
    // One is taken off so that a full chunk does not count as two: 10 MiB gives index 0 and 10 MiB
    // + 1 gives index 1.
    for (const Item& item : items)
        lastChunkIndex = qMax(lastChunkIndex, item.isFolder() ? 0 : (item.size - 1) / kChunkSize);
    int pendingServiceFaults = 0;

    for (int run = 0; run < kFaultyRuns + kSoundRuns; ++run) {
        const bool faulty = run < kFaultyRuns;
        // Asked before the run starts; afterwards the answer would include the chunks of the run
        // itself, and each of them would look re-sent.
        const QSet<QString> held = heldChunks();
        // One service fault at a time: one that a run did not reach waits for the next, and may still hit
        // the first run without faults, but no more than that one.
        if (faulty && pendingServiceFaults == 0 && chance(random, kServiceFaultPerRun)) {
            queueServiceFault(random, lastChunkIndex);
            pendingServiceFaults = 1;
        }
        FaultProxy::Planner planner = [] { return FaultPlan{}; };
        // Holds the generator by reference, which is fine because the proxy that calls it lives
        // only inside runTool().
        if (faulty)
            planner = [this, &random] { return planFault(random); };
        const RunResult result = runTool(paths, planner);
        // Done for hung and crashed runs as well, since the next run is judged by what this one
        // sent.
        const RunTraffic traffic = analyseRun(result.proxyPort, held);
        const QString which = QStringLiteral("%1, run %2").arg(where).arg(run + 1);

        ++figures.runs;
        for (auto it = result.fired.cbegin(); it != result.fired.cend(); ++it)
            figures.faultsByKind[it.key()] += it.value();
        if (traffic.serviceFaults > 0)
            figures.faultsByKind[kServiceFault] += traffic.serviceFaults;
        // Kept at 0 or above when the log shows more fault statuses than were queued.
        pendingServiceFaults = qMax(0, pendingServiceFaults - traffic.serviceFaults);
        figures.resentInFlightBytes += traffic.resentInFlight;
        figures.resentBeyondInFlightBytes += traffic.resentBeyondInFlight;
        figures.resentAfterAssemblyBytes += traffic.resentAfterAssembly;
        if (!traffic.beyond.isEmpty())
            figures.violations.append(which + QStringLiteral(": sent again chunks the service held: ") +
                                      traffic.beyond.join(u", "));
        // Taken after every run, so that the next count covers only its own run. A hung run was
        // killed and had no chance to clean up, so its archives are removed but not counted.
        const int leftovers = takeLeftoverArchives();
        if (!result.hung) {
            figures.leftoverArchives += leftovers;
            if (leftovers > 0)
                figures.violations.append(which +
                                          QStringLiteral(": %1 temporary archive(s) left").arg(leftovers));
        }

        if (result.hung) {
            ++figures.hangs;
            figures.violations.append(which + QStringLiteral(": hung; its output and stacks were printed"));
            continue;
        }
        if (result.crashed) {
            ++figures.crashes;
            figures.violations.append(which + QStringLiteral(": crashed:\n") + result.errors);
            continue;
        }
        // Exit code 0 is only the program's claim; the files are downloaded and compared before it
        // is believed. The upload ends here either way, as a corrupt file would not be mended by
        // another run.
        if (result.exitCode == 0) {
            ++figures.runsSucceeded;
            int checked = 0;
            const QString problem = verifyFiles(items, result.output, &checked);
            figures.filesChecked += checked;
            if (!problem.isEmpty()) {
                ++figures.corruptFiles;
                figures.violations.append(which + QStringLiteral(": ") + problem);
            }
            return;
        }
        // A failure is told on the last line of standard error, after the program's name.
        const QString prefix = QStringLiteral("corvex-upload: ");
        const QStringList lines = result.errors.split(u'\n', Qt::SkipEmptyParts);
        const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
        // A proper failure has exit code 1 and some text after the prefix. "corvex-upload: "
        // alone, or any other exit code, counts as a failure without a message.
        if (result.exitCode == 1 && last.startsWith(prefix) && !last.mid(prefix.size()).trimmed().isEmpty()) {
            ++figures.failuresWithMessage;
            // Counted without the prefix, so that the report groups equal messages.
            ++figures.failureMessages[last.mid(prefix.size())];
        } else {
            ++figures.failuresWithoutMessage;
            figures.violations.append(which + QStringLiteral(": exit code %1 without a message:\n%2")
                                                  .arg(result.exitCode)
                                                  .arg(result.errors));
        }
    }
    // Reached only when no run ended with exit code 0.
    ++figures.uploadsNeverCompleted;
    figures.violations.append(where +
                              QStringLiteral(": still failing after %1 runs without faults").arg(kSoundRuns));
}

// Called by the proxy once for each new connection. Offset, reply, length and reset are drawn for
// every kind, although the proxy reads only what the chosen kind needs.
FaultPlan FaultSoak::planFault(std::mt19937_64& random)
{
    using Kind = FaultPlan::Kind;
    FaultPlan plan;
    if (!chance(random, kFaultPerConnection))
        return plan;
    // Comes after the draw above, so while the budget lasts about 0.8 / 40, or one connection in
    // 50, hangs. The budget is spent on planning, even if the connection never reaches the byte.
    if (m_hangBudget > 0 && chance(random, 1.0 / 40)) {
        --m_hangBudget;
        plan.kind = Kind::HangInRequest;
        plan.requestOffset = uniform(random, 0, 64 * 1024);
        return plan;
    }
    static constexpr std::array kinds{Kind::ResetInRequest,   Kind::CloseInRequest, Kind::StallInRequest,
                                      Kind::CloseBeforeReply, Kind::TruncatedReply, Kind::DelayedReply,
                                      Kind::DelayedConnect};
    plan.kind = kinds[size_t(uniform(random, 0, kinds.size() - 1))];
    // Anywhere from the first bytes of a request's head to deep into the second chunk of a connection.
    plan.requestOffset = uniform(random, 0, (qint64(1) << uniform(random, 4, 24)) - 1);
    // Weights 6, 3 and 1: the first reply in 60% of the cases, the second in 30%, the third in
    // 10%.
    plan.replyIndex = int(std::discrete_distribution<int>{6, 3, 1}(random));
    // At least one byte, so that a truncated reply has begun. A reply shorter than this passes
    // whole and the fault does not fire.
    plan.replyBytes = uniform(random, 1, 300);
    plan.reset = chance(random, 0.5);
    switch (plan.kind) {
    case Kind::StallInRequest:
        plan.delayMs = int(uniform(random, 500, 4000));
        break;
    case Kind::DelayedReply:
        plan.delayMs = int(uniform(random, 200, 3000));
        break;
    case Kind::DelayedConnect:
        plan.delayMs = int(uniform(random, 100, 2000));
        break;
    default:
        break;
    }
    return plan;
}

// Makes the service itself answer one request with an error, which the proxy cannot do because it
// only cuts or delays bytes.
void FaultSoak::queueServiceFault(std::mt19937_64& random, qint64 lastChunkIndex)
{
    // Never the probe: the soak probes the service itself between runs and must not meet the fault.
    QJsonObject fault{{QStringLiteral("path"), QStringLiteral("/api/upload_chunk.php")},
                      {QStringLiteral("status"), kServiceFaultStatuses[int(uniform(random, 0, 2))]}};
    if (chance(random, 0.3)) {
        fault.insert(QStringLiteral("action"), QStringLiteral("assemble"));
    } else {
        fault.insert(QStringLiteral("action"), QStringLiteral("upload"));
        // Stays within the chunks of the largest file. The service may already hold the chunk, in
        // which case the run does not send it and the fault stays pending.
        fault.insert(QStringLiteral("chunk_index"), uniform(random, 0, lastChunkIndex));
    }
    // Half of the faults carry a JSON error text and half are queued without a body, so the
    // program meets both.
    if (chance(random, 0.5))
        fault.insert(QStringLiteral("body"), QStringLiteral("{\"error\":\"The service is busy.\"}"));
    if (!m_service.addFault(fault))
        qWarning("fault soak: the service refused a fault");
}

// Runs the program once and returns when it has ended and its connections have drained. A negative
// killAtBytes kills nothing; otherwise the process is killed once that many bytes have passed the
// proxy.
FaultSoak::RunResult FaultSoak::runTool(const QStringList& items, FaultProxy::Planner planner,
                                        qint64 killAtBytes)
{
    RunResult result;
    // A new proxy for each run, on a port the system picks, is what keeps the runs apart in the
    // service's log.
    FaultProxy proxy(quint16(m_service.baseUrl().port()), std::move(planner));
    if (!proxy.listen()) {
        result.crashed = true;
        result.errors = QStringLiteral("the fault proxy cannot listen");
        return result;
    }
    result.proxyPort = proxy.port();

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The same cache for all runs; takeLeftoverArchives() looks in it for what a run left.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_work.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("CORVEX_UPLOAD_TOKEN"), m_token);
    process.setProcessEnvironment(environment);

    // Serves as the context of the connections below. It is destroyed before the process and the
    // proxy, so their last signals no longer reach the lambdas.
    QEventLoop loop;
    qint64 limitMs = kRunLimitMs;
    // The limit grows when the fault fires and not when it is planned, as a planned hang may never
    // be reached.
    QObject::connect(&proxy, &FaultProxy::faultFired, &loop, [&](FaultPlan::Kind kind) {
        if (kind == FaultPlan::Kind::HangInRequest)
            limitMs += kHangAllowanceMs;
    });
    if (killAtBytes >= 0) {
        QObject::connect(&proxy, &FaultProxy::clientBytes, &loop, [&](qint64 total) {
            // The count rises by whole pieces, so the kill comes at or a little after the point.
            // The first condition keeps later pieces from overwriting the recorded count.
            if (!result.killed && total >= killAtBytes && process.state() == QProcess::Running) {
                result.killed = true;
                result.killedAtBytes = total;
                process.kill();
            }
        });
    }
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer watch;
    // Polls instead of using one long timer, because the limit can still move while the program
    // runs.
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (elapsed.elapsed() < limitMs || process.state() != QProcess::Running)
            return;
        result.hung = true;
        // The stacks have to be read before the kill, after which there is no process left to look
        // at. Reading standard error here also empties it, so result.errors gets only what comes
        // later.
        QTextStream(stderr) << "fault soak: corvex-upload still running after " << elapsed.elapsed()
                            << " ms\n--- its standard error:\n"
                            << process.readAllStandardError() << "--- its stacks:\n"
                            << test::threadStacks(process.processId()) << Qt::endl;
        process.kill();
    });
    watch.start(500);
    process.start(m_uploadTool, QStringList{QStringLiteral("--base-url"),
                                            QStringLiteral("http://127.0.0.1:%1").arg(proxy.port())} +
                                    items);
    if (!process.waitForStarted(kWaitMs)) {
        result.crashed = true;
        result.errors = QStringLiteral("corvex-upload did not start: ") + process.errorString();
        return result;
    }
    // The process may already have ended during waitForStarted(). Its finished signal would then
    // be past, and the loop would wait for ever.
    if (process.state() == QProcess::Running)
        loop.exec();
    watch.stop();

    // The client's connections are gone with it; the proxy's to the service follow.
    proxy.stopListening();
    QElapsedTimer draining;
    draining.start();
    // analyseRun() needs a complete log, and that is given once the service has closed its side of
    // each connection. The wait ends after 10 s in any case.
    while (proxy.openConnections() > 0 && draining.elapsed() < 10000) {
        QEventLoop wait;
        QObject::connect(&proxy, &FaultProxy::connectionClosed, &wait, &QEventLoop::quit);
        // Wakes the loop even when no connection closes, so that the deadline is looked at again.
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }

    result.errors += QString::fromUtf8(process.readAllStandardError());
    result.output = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // A sanitizer can report an error and still let the program exit normally, so its text counts
    // as a crash whatever the exit code.
    const bool sanitizerReport =
        result.errors.contains(u"Sanitizer") || result.errors.contains(u"runtime error:");
    // The soak's own kill also shows as a crash exit, so killed and hung runs are left out here.
    result.crashed =
        sanitizerReport || (process.exitStatus() == QProcess::CrashExit && !result.killed && !result.hung);
    for (auto it = proxy.firedFaults().cbegin(); it != proxy.firedFaults().cend(); ++it)
        result.fired[FaultPlan::describe(it.key())] += it.value();
    return result;
}

// Sorts the chunks of one run into new, needed again and sent in vain, and adds the run to what is
// known of the upload. It must be called once per run, in order, with the chunks held before that
// run.
FaultSoak::RunTraffic FaultSoak::analyseRun(quint16 proxyPort, const QSet<QString>& held)
{
    RunTraffic traffic;
    // A run's requests are those that came through its own proxy, whose port is their Host.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(proxyPort);
    // Kept apart from m_sentChunks until the end; otherwise a retry within this run could not be
    // told from a chunk that an earlier run had sent.
    QSet<QString> sent;
    QSet<QString> assembled;
    const QJsonArray requests = m_service.requests();
    for (const QJsonValue& value : requests) {
        const QJsonObject request = value.toObject();
        if (request[u"headers"][u"host"].toString() != host)
            continue;
        const int status = request[u"status"].toInt();
        if (kServiceFaultStatuses.contains(status))
            ++traffic.serviceFaults;
        const QJsonObject fields = request[u"fields"].toObject();
        const QString action = fields[u"action"].toString();
        const QString fingerprint = fields[u"file_fingerprint"].toString();
        const qint64 fileSize = fields[u"file_size"].toString().toLongLong();
        // Of a request cut short the service logs the fields that arrived whole; a probe it answered
        // has all of its own.
        if (action == u"check" && status == 200) {
            // Remembers the values of the program's own probe, with which existingChunks() can
            // later ask the same question.
            m_geometry.insert(fingerprint, {fields[u"file_name"].toString(), fileSize,
                                            fields[u"total_chunks"].toString().toLongLong()});
        } else if (action == u"assemble" && status == 200) {
            assembled.insert(fingerprint);
        } else if (action == u"upload" && fields.contains(u"total_chunks")) { // after "chunk_index"
            // The fields come in order, so once "total_chunks" is there the index before it has
            // arrived whole and can be relied on.
            const qint64 index = fields[u"chunk_index"].toString().toLongLong();
            const QString key = chunkKey(fingerprint, index);
            if (sent.contains(key)) // a retry within the run
                continue;
            sent.insert(key);
            // The full length of the chunk, even when the request was cut off partway.
            const qint64 length = chunkLength(fileSize, index);
            // The order decides the heading. A held chunk is always a waste, also if an earlier
            // run sent it; one of an assembled file comes next; what is left was sent before but
            // not kept. A chunk that matches none of these is new and adds nothing.
            if (held.contains(key)) {
                traffic.resentBeyondInFlight += length;
                traffic.beyond.append(key);
            } else if (m_assembled.contains(fingerprint)) {
                traffic.resentAfterAssembly += length;
            } else if (m_sentChunks.contains(key)) {
                traffic.resentInFlight += length;
            }
        }
    }
    m_sentChunks.unite(sent);
    m_assembled.unite(assembled);
    return traffic;
}

// Asks about the files whose probe was answered in an earlier run, so the set is empty before the
// first one. When a probe fails, its file adds no chunks and their re-sending is not reported as a
// waste.
QSet<QString> FaultSoak::heldChunks()
{
    QSet<QString> held;
    for (auto it = m_geometry.cbegin(); it != m_geometry.cend(); ++it) {
        for (const qint64 index : existingChunks(it.key(), it.value()))
            held.insert(chunkKey(it.key(), index));
    }
    return held;
}

// Goes straight to the service and not through a proxy, so no connection fault can hit it and its
// Host differs from that of every run.
QList<qint64> FaultSoak::existingChunks(const QString& fingerprint, const Geometry& geometry)
{
    QHttpMultiPart form(QHttpMultiPart::FormDataType);
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("action"), QStringLiteral("check")},
        {QStringLiteral("file_name"), geometry.fileName},
        {QStringLiteral("file_size"), QString::number(geometry.fileSize)},
        {QStringLiteral("total_chunks"), QString::number(geometry.totalChunks)},
        {QStringLiteral("file_fingerprint"), fingerprint},
    };
    for (const auto& [name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value.toUtf8());
        form.append(part);
    }
    QNetworkRequest request(m_service.baseUrl().resolved(QUrl(QStringLiteral("/api/upload_chunk.php"))));
    request.setTransferTimeout(kWaitMs);
    // Declared after the form, so it is destroyed first; the request reads from the form, which
    // post() does not take over.
    std::unique_ptr<QNetworkReply> reply(m_network.post(request, &form));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Waiting for the signal of a reply that has already finished would never end.
    if (!reply->isFinished())
        loop.exec();
    const QJsonObject probe = QJsonDocument::fromJson(reply->readAll()).object();
    if (reply->error() != QNetworkReply::NoError || !probe[u"existing_chunks"].isArray()) {
        qWarning("fault soak: the service's own probe failed: %s", qPrintable(reply->errorString()));
        return {};
    }
    QList<qint64> indexes;
    for (const QJsonValue& index : probe[u"existing_chunks"].toArray())
        indexes.append(index.toInteger());
    return indexes;
}

// Answers an empty text when everything matches, else all the problems in a row. `checked` counts
// each file that was tried, also those that could not be downloaded.
QString FaultSoak::verifyFiles(const QList<Item>& items, const QJsonObject& output, int* checked)
{
    const QJsonArray files = output[u"files"].toArray();
    const QString link = output[u"transfer"][u"download_url"].toString();
    // Files are matched to items by position, so a different count would make the comparison
    // meaningless.
    if (files.size() != items.size() || link.isEmpty())
        return QStringLiteral("succeeded without the files and the transfer: ") +
               QString::fromUtf8(QJsonDocument(output).toJson(QJsonDocument::Compact));
    QString problems;
    for (int i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        // The service offers the files of a transfer under their index, in the order they were
        // given.
        const QString url = link + u'/' + QString::number(i);
        const QString saved = m_work.filePath(QStringLiteral("download.zip"));
        // Only an archive is saved, because it has to be opened; for a plain file the hash is
        // enough.
        const std::optional<QByteArray> sha256 = downloadSha256(url, item.isFolder() ? saved : QString());
        ++*checked;
        QString problem;
        // The hash of an archive is not known beforehand, so a folder is judged by the files
        // inside it and a plain file by its own hash and the size reported for it.
        if (!sha256)
            problem = QStringLiteral("cannot download");
        else if (item.isFolder())
            problem = checkFolderArchive(saved, item);
        else if (*sha256 != item.sha256 || files[i][u"file_size"].toInteger() != item.size)
            problem =
                QStringLiteral("sha256 %1, the source's is %2").arg(sha256->toHex(), item.sha256.toHex());
        // Removed before the next item, so that an old archive is never taken for a new one. For a
        // plain file there is nothing to remove.
        QFile::remove(saved);
        if (!problem.isEmpty())
            problems += QStringLiteral("%1 (%2): %3; ").arg(item.path, url, problem);
    }
    return problems;
}

// Answers nothing when the target file cannot be opened or the transfer fails. With an empty
// `saveTo` the bytes are hashed but not stored.
std::optional<QByteArray> FaultSoak::downloadSha256(const QString& url, const QString& saveTo)
{
    QFile file(saveTo);
    if (!saveTo.isEmpty() && !file.open(QIODevice::WriteOnly))
        return std::nullopt;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kWaitMs);
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes the data as it arrives, so a large file is never held in memory as a whole.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        const QByteArray bytes = reply->readAll();
        hash.addData(bytes);
        if (file.isOpen())
            file.write(bytes);
    });
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    // Picks up bytes that were not read before the reply finished; without them the hash would be
    // that of a shorter file.
    const QByteArray rest = reply->readAll();
    hash.addData(rest);
    if (file.isOpen()) {
        file.write(rest);
        file.close();
    }
    // Checked last: after an error the hash covers only part of the file and is thrown away.
    if (reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return hash.result();
}

QString FaultSoak::checkFolderArchive(const QString& archivePath, const Item& folder)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return QStringLiteral("not a ZIP archive (libzip error %1)").arg(error);
    QHash<QString, QByteArray> found;
    QString problem;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && problem.isEmpty(); ++i) {
        const QString name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
        // Names of folders end in a slash and have no contents to compare, so the empty folder
        // made in prepare() is not looked for.
        if (name.endsWith(u'/'))
            continue;
        zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!entry) {
            problem = QStringLiteral("cannot read entry ") + name;
            break;
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray buffer(int(kMiB), Qt::Uninitialized);
        zip_int64_t got = 0;
        // zip_fread() gives 0 at the end of an entry and a negative number on an error, which is
        // told apart after the loop.
        while ((got = zip_fread(entry, buffer.data(), zip_uint64_t(buffer.size()))) > 0)
            hash.addData(QByteArrayView(buffer.constData(), got));
        if (got < 0)
            problem = QStringLiteral("cannot read entry ") + name;
        zip_fclose(entry);
        found.insert(name, hash.result());
    }
    // Closes the archive without writing anything back, which suits one opened for reading only.
    zip_discard(archive);
    // Compares names and hashes in one step, so a missing, an extra and a changed file are all
    // found. The message lists names only; if they look right, the contents differ.
    if (problem.isEmpty() && found != folder.members)
        problem = QStringLiteral("the archive's files differ from the folder's: ") +
                  QStringList(found.keys()).join(u", ");
    return problem;
}

// Counts what is in the uploads folder and clears it. The path has to follow the program's own
// layout below XDG_CACHE_HOME, or the count would be 0 whatever was left.
int FaultSoak::takeLeftoverArchives()
{
    QDir uploads(m_work.filePath(QStringLiteral("cache/corvex/Corvex-uploads")));
    const QStringList left = uploads.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : left)
        QDir(uploads.filePath(name)).removeRecursively();
    return int(left.size());
}

// Starts an upload from nothing: an empty service, a new token and no memory of earlier runs.
void FaultSoak::resetService()
{
    m_service.reset();
    // The service's helpers give up after 10 s, which a busy machine may take.
    m_token.clear();
    for (int attempt = 0; attempt < 3 && m_token.isEmpty(); ++attempt)
        m_token = m_service.signIn(kEmail);
    if (m_token.isEmpty())
        qWarning("fault soak: cannot sign in to the service");
    // These describe what the service held before the reset. If they were kept, chunks of the next
    // upload of the same file would count as sent again.
    m_geometry.clear();
    m_sentChunks.clear();
    m_assembled.clear();
}

// Each round uploads to an emptied service, is killed partway and runs once more, both times
// without network faults. So what is sent again comes from the kill alone.
KillResumeFigures FaultSoak::runKillResume(int uploads, qint64 fileSize)
{
    KillResumeFigures figures;
    figures.fileSize = fileSize;
    // A file of the upload set when one has the size, else one of its own.
    Item item;
    for (const Item& candidate : std::as_const(m_items)) {
        if (!candidate.isFolder() && candidate.size == fileSize)
            item = candidate;
    }
    if (item.path.isEmpty()) {
        item.path = m_work.filePath(QStringLiteral("sources/kill-resume.bin"));
        item.size = fileSize;
        // The constant gives this file a seed apart from the soak's own, and the one below does
        // the same for the kill points.
        item.sha256 = writeSource(item.path, fileSize, m_options.seed ^ 0x6b696c6cu);
    }
    figures.sourceSha256 = QString::fromLatin1(item.sha256.toHex());
    std::mt19937_64 random(m_options.seed ^ 0x726573756d65u);
    const auto sound = [] { return FaultPlan{}; };

    for (int i = 0; i < uploads; ++i) {
        resetService();
        KillResume upload;
        const QString which = QStringLiteral("kill and resume %1").arg(i + 1);
        // A full upload sends at least fileSize bytes plus its headers, so a point up to fileSize
        // - 1 is passed before the program is done.
        const RunResult killed = runTool({item.path}, sound, uniform(random, 0, fileSize - 1));
        // Called for what it records, not for its answer: heldChunks() needs the file's geometry
        // and the second analysis needs the chunks sent so far. Nothing was held before, hence the
        // empty set.
        analyseRun(killed.proxyPort, {});
        // A killed program cannot tidy up, so what it left is removed without being counted.
        takeLeftoverArchives();
        upload.killedAtBytes = killed.killedAtBytes;
        if (!killed.killed) {
            figures.violations.append(
                which + QStringLiteral(": the first run ended before its kill point:\n") + killed.errors);
        }

        const QSet<QString> held = heldChunks();
        // Sums the real lengths: with chunks 0 and 2 of a 25 MiB file held, this gives 10 + 5 = 15
        // MiB.
        for (const QString& key : held)
            upload.heldAtResumeBytes += chunkLength(fileSize, key.section(u'/', 1).toLongLong());
        const RunResult resumed = runTool({item.path}, sound);
        const RunTraffic traffic = analyseRun(resumed.proxyPort, held);
        upload.resentInFlightBytes = traffic.resentInFlight;
        // Stricter than the fault soak, which reports chunks sent after assembly separately as a
        // known limit; here they count as sent in vain.
        upload.resentBeyondInFlightBytes = traffic.resentBeyondInFlight + traffic.resentAfterAssembly;
        // A sanitizer report marks the run as crashed even with exit code 0, so both are asked.
        upload.resumed = resumed.exitCode == 0 && !resumed.crashed;
        if (upload.resumed) {
            int checked = 0;
            const QString problem = verifyFiles({item}, resumed.output, &checked);
            // Stays false when the second run failed, as there is then no transfer to download and
            // compare.
            upload.intact = problem.isEmpty();
            if (!upload.intact)
                figures.violations.append(which + QStringLiteral(": ") + problem);
        } else {
            figures.violations.append(which + QStringLiteral(": the second run failed:\n") + resumed.errors);
        }
        if (upload.resentBeyondInFlightBytes > 0)
            figures.violations.append(which + QStringLiteral(": sent again chunks the service held: ") +
                                      traffic.beyond.join(u", "));
        figures.uploads.append(upload);
    }
    return figures;
}

} // namespace corvex::soak
