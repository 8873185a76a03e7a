// Uploads under a bandwidth cap to the local service and prints how long each took against what the cap
// allows: a 200 MiB file at 20 MiB/s (three chunks in flight), a 25 MiB file at 5 MiB/s (three chunks of
// unequal length, so one and then two are left in flight), and a 200 MiB file whose cap goes from
// 10 MiB/s to 40 MiB/s halfway, as when the setting changes during an upload.

#include "services/apiclient.h"
#include "services/chunkuploader.h"
#include "services/folderarchiver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoroTask>

using namespace corvex;

namespace {

constexpr qint64 MiB = 1024 * 1024;

struct Case
{
    QString name;
    qint64 size;
    qint64 cap;
    qint64 laterCap = 0; // from half the file on, when set
};

PreparedUploadItem writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(MiB, '\0');
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
    file.close();
    return FolderArchiver::prepareItems({QUrl::fromLocalFile(path)}).first();
}

// What the caps allow: the first part at the first cap, the rest at the later one.
double expectedSeconds(const Case& run)
{
    if (!run.laterCap)
        return double(run.size) / double(run.cap);
    return double(run.size / 2) / double(run.cap) + double(run.size - run.size / 2) / double(run.laterCap);
}

QCoro::Task<double> timeUpload(APIClient& client, const PreparedUploadItem& item, const Case& run)
{
    ChunkUploader uploader(client);
    uploader.setSendRateCap(run.cap);
    bool raised = false;
    const auto onProgress = [&](const UploadProgressSnapshot& snapshot) {
        if (run.laterCap && !raised && snapshot.bytesUploaded >= run.size / 2) {
            raised = true;
            uploader.setSendRateCap(run.laterCap);
        }
    };
    // Named: GCC 12 mishandles literals and braced temporaries inside a co_await expression.
    const QList<PreparedUploadItem> items{item};
    const QString sessionId = QStringLiteral("mac_CAPBENCH00000000");
    QElapsedTimer timer;
    timer.start();
    co_await uploader.upload(items, sessionId, onProgress);
    co_return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption baseURL(QStringLiteral("base-url"), QStringLiteral("The local service."),
                                     QStringLiteral("URL"));
    parser.addOption(baseURL);
    parser.process(app);

    QTemporaryDir dir;
    APIClient client(QUrl(parser.value(baseURL)));
    const QList<Case> cases = {
        {QStringLiteral("200 MiB at 20 MiB/s"), 200 * MiB, 20 * MiB},
        {QStringLiteral("25 MiB at 5 MiB/s"), 25 * MiB, 5 * MiB},
        {QStringLiteral("200 MiB at 10, then 40 MiB/s"), 200 * MiB, 10 * MiB, 40 * MiB},
    };
    QTextStream out(stdout);
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("case"), -32)
               .arg(QStringLiteral("expected"), 9)
               .arg(QStringLiteral("took"), 9)
               .arg(QStringLiteral("off by"), 8);
    for (const Case& run : cases) {
        const PreparedUploadItem item = writeFile(dir.filePath(QString::number(run.size)), run.size);
        const double took = QCoro::waitFor(timeUpload(client, item, run));
        const double expected = expectedSeconds(run);
        out << QStringLiteral("%1 %2 %3 %4\n")
                   .arg(run.name, -32)
                   .arg(QStringLiteral("%1 s").arg(expected, 0, 'f', 2), 9)
                   .arg(QStringLiteral("%1 s").arg(took, 0, 'f', 2), 9)
                   .arg(QStringLiteral("%1 %").arg((took - expected) / expected * 100, 0, 'f', 1), 8);
        out.flush();
    }
    return 0;
}
