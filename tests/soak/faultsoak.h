#pragma once

#include "faultproxy.h"
#include "localservice.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <random>

namespace corvex::soak {

struct SoakOptions
{
    quint64 seed = 1;
    // Passes over the upload set are made until at least this many faults have fired; one pass at least.
    int minFaults = 0;
    // Faults that swallow a request until the client's own timeout (60 s each); 0 keeps a run short.
    int hangFaults = 0;
    bool verbose = false; // a line on standard error per upload
};

// What a fault soak saw. The guarantees are the zeros: see violations().
struct SoakFigures
{
    int uploads = 0;               // commands, each run again after a failure until it succeeded
    int uploadsNeverCompleted = 0; // still failing after the runs without faults at the end
    int runs = 0;
    int runsSucceeded = 0;
    int failuresWithMessage = 0;
    int failuresWithoutMessage = 0; // no "corvex-upload: …" line, or an empty one
    int crashes = 0;                // a signal or a sanitizer report
    int hangs = 0;                  // still running at the limit and killed
    int filesUploaded = 0;          // files and folders named by the commands
    int filesChecked = 0;           // assembled files downloaded and compared by sha256
    int corruptFiles = 0;
    qint64 resentInFlightBytes = 0;       // chunks sent again on a new run that had been sent but not kept
    qint64 resentBeyondInFlightBytes = 0; // chunks sent again that the service held when the run began
    qint64 resentAfterAssemblyBytes = 0;  // a file sent again after it was assembled (see RELIABILITY.md)
    int leftoverArchives = 0;             // temporary archives left after a run that ended by itself
    QMap<QString, int> faultsByKind;
    QMap<QString, int> failureMessages;
    QStringList violations; // one line per broken guarantee, with what is needed to look into it

    int faults() const;
    QString report() const;
};

// One kill -9 and the run that resumed it.
struct KillResume
{
    qint64 killedAtBytes = 0;       // sent through the proxy when the kill was ordered
    qint64 heldAtResumeBytes = 0;   // of the file, on the service when the second run began
    qint64 resentInFlightBytes = 0; // chunks the killed run had begun and the second run sent again
    qint64 resentBeyondInFlightBytes = 0;
    bool resumed = false; // the second run succeeded
    bool intact = false;  // its file's sha256 is the source's
};

struct KillResumeFigures
{
    qint64 fileSize = 0;
    QString sourceSha256;
    QList<KillResume> uploads;
    QStringList violations;

    QString report() const;
};

// Uploads files and folders of awkward sizes with corvex-upload through a FaultProxy to corvex-localservice
// (whose fault hooks add 5xx replies), runs each command again after a failure as a user would, and checks
// what the code guarantees: every assembled file is its source, every failure has a message, no run hangs
// or crashes, a new run re-sends no chunk the service already held, no temporary archive is left.
class FaultSoak
{
public:
    FaultSoak(QString uploadTool, SoakOptions options);
    ~FaultSoak();

    // Starts the service and writes the source files; false with a reason in error() when it cannot.
    bool prepare();
    QString error() const { return m_error; }

    SoakFigures runFaultSoak();
    // `uploads` uploads of a file of `fileSize` bytes, each killed at a random byte and run again.
    KillResumeFigures runKillResume(int uploads, qint64 fileSize);

private:
    struct Item;
    struct Upload;
    struct RunResult;
    struct RunTraffic;
    struct Geometry
    {
        QString fileName;
        qint64 fileSize = 0;
        qint64 totalChunks = 0;
    };

    QList<Upload> uploadSet() const;
    void runUpload(const Upload& upload, SoakFigures& figures, quint64 seed);
    // One run of corvex-upload through a new proxy; killed with SIGKILL once `killAtBytes` went through it.
    RunResult runTool(const QStringList& items, FaultProxy::Planner planner, qint64 killAtBytes = -1);
    // What the service saw of the run, against what it held when the run began.
    RunTraffic analyseRun(quint16 proxyPort, const QSet<QString>& held);
    FaultPlan planFault(std::mt19937_64& random);
    // A 5xx reply to the assemble request or to a chunk of index 0 to `lastChunkIndex`.
    void queueServiceFault(std::mt19937_64& random, qint64 lastChunkIndex);
    // Chunks the service holds of every fingerprint seen so far, asked of the service directly.
    QSet<QString> heldChunks();
    QList<qint64> existingChunks(const QString& fingerprint, const Geometry& geometry);
    QString verifyFiles(const QList<Item>& items, const QJsonObject& output, int* checked);
    std::optional<QByteArray> downloadSha256(const QString& url, const QString& saveTo);
    QString checkFolderArchive(const QString& archivePath, const Item& folder);
    int takeLeftoverArchives();
    void resetService();

    QString m_uploadTool;
    SoakOptions m_options;
    QTemporaryDir m_work;
    test::LocalService m_service;
    QNetworkAccessManager m_network; // to the service directly
    QString m_error;
    QString m_token;
    QHash<QString, Item> m_items;
    int m_hangBudget = 0;

    // Of the upload in hand: what its runs have sent and what the service did with it.
    QHash<QString, Geometry> m_geometry; // by fingerprint
    QSet<QString> m_sentChunks;          // "fingerprint/index"
    QSet<QString> m_assembled;           // fingerprints
};

} // namespace corvex::soak
