/*
 * Runs whole upload jobs against a local server that plays the service, and checks both the
 * requests sent and how the job ends. A job on one file is a probe, one request per chunk and an
 * assemble request, so the tests queue replies in that order and index the recorded requests the
 * same way: 0 is the probe, 1 the first chunk to arrive. init() builds server, client and uploader
 * anew for each test, and run() blocks until the job is over. Handlers on requestReceived change
 * files or cancel the job at a chosen request, and the arrival times show waits and overlap.
 */
#include "coroutest.h"
#include "rawhttpserver.h"
#include "scriptedhttpserver.h"
#include "services/apiclient.h"
#include "services/cancelled.h"
#include "services/chunkprotocol.h"
#include "services/chunkuploader.h"
#include "services/folderarchiver.h"
#include "uploadjob.h"
#include "watchdog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <utility>

using namespace corvex;
using namespace corvex::test;

// Lets a data row hold a whole ScriptedReply, which QFETCH takes out of a QVariant.
Q_DECLARE_METATYPE(corvex::test::ScriptedReply)

namespace {

// The chunk body test spells the same text out again, so the two must be changed together.
const QString sessionId = QStringLiteral("mac_0123456789ABCDEF");

// Test files are sized from this, so chunk + 3 means two chunks, the second of 3 bytes, whatever
// the protocol's chunk size is.
constexpr qint64 chunk = chunkprotocol::chunkSize;

QByteArray probeReply(qint64 totalChunks, const QByteArray& uploadedBytes = "0")
{
    // The list of existing chunks is empty whatever uploadedBytes says, so the uploader has to
    // send every chunk. uploadedBytes is put into the JSON as it stands, which lets a test send
    // values at the edge of 64 bits.
    return "{\"success\": true, \"resumable\": false, \"existing_chunks\": [], \"existing_count\": 0,"
           " \"uploaded_bytes\": " +
           uploadedBytes + ", \"total_chunks\": " + QByteArray::number(totalChunks) +
           ", \"progress_percent\": 0, \"is_complete\": false}";
}

// The service's description of the item, assembled whole.
QByteArray assembleReply(const PreparedUploadItem& item)
{
    // The size is the item's own. The file_id is not the one the uploader sent, and jobs given
    // this reply still succeed.
    return "{\"file_id\": \"f0_X\", \"original_name\": \"x\", \"stored_name\": \"stored.bin\","
           " \"file_size\": " +
           QByteArray::number(item.fileSize) + ", \"mime_type\": \"application/octet-stream\"}";
}

// A form field of a recorded multipart body.
QByteArray fieldOf(const RecordedRequest& request, const QByteArray& name)
{
    // The closing quote and blank line are part of the marker, so asking for "file" does not find
    // the file part, whose name is followed by a filename.
    const QByteArray marker = "name=\"" + name + "\"\r\n\r\n";
    const qsizetype start = request.body.indexOf(marker);
    // A missing field and an empty one look the same to the caller.
    if (start < 0)
        return {};
    const qsizetype valueStart = start + marker.size();
    // The value ends at the first line break, so a value that contains one would come back cut
    // short.
    return request.body.mid(valueStart, request.body.indexOf("\r\n", valueStart) - valueStart);
}

} // namespace

// One object serves all tests. init() renews the server, client, uploader and arrival times; the
// directory and the file count carry on from test to test.
class TestChunkUploader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Created in this order and released in the reverse, because the uploader is given a reference
    // to the client.
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<APIClient> m_client;
    std::unique_ptr<ChunkUploader> m_uploader;
    std::unique_ptr<Watchdog> m_watchdog;
    // Numbers a folder for each item, so that tests can use one file name again without meeting an
    // older file.
    int m_fileCount = 0;
    QList<qint64> m_arrivals; // milliseconds since the server started, per recorded request
    QElapsedTimer m_clock;

    // A file of that name and content, prepared as the app prepares it. Its time lies in the past, so that
    // any write to it gives it another.
    PreparedUploadItem makeItem(const QString& name, const QByteArray& data)
    {
        // The counter is raised first, so the folders are 1, 2 and so on and each holds a single
        // file.
        const QString folder = m_dir.filePath(QString::number(++m_fileCount));
        const QString path = folder + u'/' + name;
        QFile file(path);
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            qFatal("cannot write the test file");
        // Must come before the time is set: the buffered bytes are written at the close, and that
        // would give the file the present time.
        file.close();
        const timespec when{.tv_sec = 1741083630, .tv_nsec = 123000000};
        // The first entry is the access time, the second the modification time; both get the same
        // value.
        const timespec times[2] = {when, when};
        if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
            qFatal("cannot set the test file's time");
        // A single URL goes in, so the first item is the file just written, with the size and time
        // it has now.
        return FolderArchiver::prepareItems({QUrl::fromLocalFile(path)}).first();
    }

    static QByteArray randomBytes(qint64 size)
    {
        QByteArray data(size, '\0');
        // The fixed seed gives the same bytes in every run, so a failure can be repeated.
        QRandomGenerator generator(7);
        // Fills whole 4-byte words, so up to three bytes at the end stay zero: for 7 bytes one
        // word is filled and three bytes are left.
        generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
        // Bytes that look like the body's own structure must travel untouched.
        data.replace(0, std::min<qint64>(size, 8),
                     QByteArray("\r\n--\"\\\r\n").left(std::min<qint64>(size, 8)));
        return data;
    }

    // Blocks until the job has ended; the outcome then holds either the results or the error.
    // Progress is optional, and most tests pass no callback.
    JobOutcome run(const QList<PreparedUploadItem>& items, ChunkUploader::ProgressCallback onProgress = {})
    {
        return blockOn(runJob(m_uploader.get(), items, sessionId, std::move(onProgress)));
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(60));
        m_server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(m_server->listen());
        // The test object is reused, so times left from the test before would shift the indexes.
        m_arrivals.clear();
        m_clock.start();
        // Adds one time per recorded request, so m_arrivals[i] belongs to requests()[i]. It is
        // connected before any handler of a test, and Qt calls slots in the order of connection,
        // so the time is stored before a handler acts.
        connect(m_server.get(), &ScriptedHttpServer::requestReceived, this,
                [this] { m_arrivals.append(m_clock.elapsed()); });
        m_client = std::make_unique<APIClient>(m_server->baseUrl());
        m_uploader = std::make_unique<ChunkUploader>(*m_client);
    }

    void cleanup()
    {
        // The uploader goes first because it works through the client, and the client before the
        // server it talks to.
        m_uploader.reset();
        m_client.reset();
        m_server.reset();
        m_watchdog.reset();
    }

    // safeName is what the file part's filename must be, as opposed to the file_name field, which
    // carries the name unchanged.
    void chunkBodyByteForByte_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("safeName");
        QTest::addColumn<qint64>("size");

        QTest::newRow("plain") << QStringLiteral("report.pdf") << QByteArray("report.pdf") << qint64(7);
        QTest::newRow("quotes") << QStringLiteral("say \"hi\".txt") << QByteArray("say _hi_.txt")
                                << qint64(7);
        QTest::newRow("backslash") << QStringLiteral("a\\b.txt") << QByteArray("a_b.txt") << qint64(7);
        // Carriage return and line feed are replaced one by one, so a pair becomes two
        // underscores. Left in, they would end the header line early.
        QTest::newRow("line breaks") << QStringLiteral("a\r\nb\n.txt") << QByteArray("a__b_.txt")
                                     << qint64(7);
        // Letters outside ASCII are not replaced; they go out as plain UTF-8.
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße 📁.txt") << QStringLiteral("Grüße 📁.txt").toUtf8()
                                   << qint64(7);
        // The second chunk is 3 bytes long, so this row covers a short last chunk and chunks that
        // travel side by side.
        QTest::newRow("two chunks") << QStringLiteral("big.bin") << QByteArray("big.bin") << chunk + 3;
    }

    void chunkBodyByteForByte()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, safeName);
        QFETCH(qint64, size);
        const QByteArray data = randomBytes(size);
        const PreparedUploadItem item = makeItem(name, data);
        const qint64 chunks = chunkprotocol::totalChunks(size);

        // One reply for the probe, one per chunk and one for the assemble request, in the order in
        // which the requests come.
        m_server->enqueue(ScriptedReply::json(200, probeReply(chunks)));
        for (qint64 i = 0; i < chunks; ++i)
            m_server->enqueue(ScriptedReply::json(200, "{}"));
        m_server->enqueue(ScriptedReply::json(200, assembleReply(item)));
        const JobOutcome outcome = run({item});
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.results.size(), 1);

        const QList<RecordedRequest>& requests = m_server->requests();
        QCOMPARE(requests.size(), chunks + 2);
        // Taken from the assemble request and then expected in every chunk, which shows that one
        // id is used for the whole file.
        const QByteArray fileId = fieldOf(requests.last(), "file_id");
        QVERIFY2(QRegularExpression(QStringLiteral("^f0_[0-9A-F]{8}$"))
                     .match(QString::fromLatin1(fileId))
                     .hasMatch(),
                 fileId.constData());
        // Computed here from the prepared item, so the uploader must use the same name, size and
        // modification time.
        const QByteArray fingerprint =
            chunkprotocol::computeFingerprint(name, size, item.modificationDate).toLatin1();
        QCOMPARE(fieldOf(requests.last(), "file_fingerprint"), fingerprint);

        // Sets drop duplicates, so their sizes at the end show whether a boundary was used twice
        // or a chunk was sent twice.
        QSet<QByteArray> boundaries;
        QSet<qint64> sentChunks;
        // In lower case because header names are compared without regard to case.
        const QSet<QByteArray> allowedHeaders = {"content-type",   "user-agent", "host",
                                                 "content-length", "connection", "accept-encoding",
                                                 "accept-language"};
        // Starts at 1 to pass over the probe and stops before the assemble request: with two
        // chunks it covers requests 1 and 2 of 0 to 3.
        for (qsizetype r = 1; r <= chunks; ++r) {
            const RecordedRequest& request = requests[r];
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.target, QByteArray("/api/upload_chunk.php"));
            // Exactly two headers of our own; the rest is HTTP's.
            for (const auto& [header, value] : request.headers)
                QVERIFY2(allowedHeaders.contains(header.toLower()), header.constData());
            QCOMPARE(request.header("User-Agent"), QByteArray("Corvex-macOS/1.0"));
            const QByteArray type = request.header("Content-Type");
            const QRegularExpressionMatch match =
                QRegularExpression(
                    QStringLiteral("^multipart/form-data; boundary=(----CorvexChunk[0-9A-F]{32})$"))
                    .match(QString::fromLatin1(type));
            QVERIFY2(match.hasMatch(), type.constData());
            const QByteArray boundary = match.captured(1).toLatin1();
            boundaries.insert(boundary);

            // Chunks may arrive in another order than they were started, so the index is read from
            // the request and not taken from r.
            const qint64 index = fieldOf(request, "chunk_index").toLongLong();
            sentChunks.insert(index);
            // A list and not a map, because the body is compared byte for byte and the order of
            // the fields counts.
            const QList<QPair<QByteArray, QByteArray>> fields = {
                {"action", "upload"},
                {"session_id", "mac_0123456789ABCDEF"},
                {"file_id", fileId},
                {"file_name", name.toUtf8()},
                {"file_size", QByteArray::number(size)},
                {"file_fingerprint", fingerprint},
                {"chunk_index", QByteArray::number(index)},
                {"total_chunks", QByteArray::number(chunks)},
            };
            QByteArray expected;
            for (const auto& [field, value] : fields) {
                expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                            "\"\r\n\r\n" + value + "\r\n";
            }
            // The file part comes last. mid() stops at the end of the data, so the last chunk gets
            // what is left: for chunk + 3 bytes, index 1 yields 3.
            expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                        safeName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                        data.mid(index * chunk, chunk) + "\r\n--" + boundary + "--\r\n";
            // Compared first because two differing sizes say more than the plain yes or no of the
            // next line.
            QCOMPARE(request.body.size(), expected.size());
            QVERIFY(request.body == expected);
        }
        QCOMPARE(boundaries.size(), chunks);
        QCOMPARE(sentChunks.size(), chunks);
    }

    // A file whose name is not UTF-8 is read through its own bytes and sent under the name shown, each
    // such byte replaced by U+FFFD.
    void fileNamedInLatin1IsSent()
    {
        // The byte e9 alone is not valid UTF-8, so a QString could not carry this path. The file
        // is therefore created through its raw bytes.
        const QByteArray path = QFile::encodeName(m_dir.path()) + "/caf\xe9.txt";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "Latin-1", 7), ssize_t(7));
        ::close(fd);
        // Percent-encoding keeps the raw byte in the URL, as %E9, while the slashes are left as
        // they are.
        const QList<PreparedUploadItem> items =
            FolderArchiver::prepareItems({QUrl::fromEncoded("file://" + path.toPercentEncoding("/"))});
        QCOMPARE(items.size(), 1);

        m_server->enqueue(ScriptedReply::json(200, probeReply(1)));
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        m_server->enqueue(ScriptedReply::json(200, assembleReply(items.first())));
        const JobOutcome outcome = run(items);
        QVERIFY(!outcome.error);
        const QList<RecordedRequest>& requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        // Probe, chunk and assemble request must agree on the name, so all three are checked.
        for (const RecordedRequest& request : requests)
            QCOMPARE(fieldOf(request, "file_name"), QByteArray("caf\xef\xbf\xbd.txt"));
        QVERIFY(requests[1].body.contains("filename=\"caf\xef\xbf\xbd.txt\"\r\n"
                                          "Content-Type: application/octet-stream\r\n\r\nLatin-1\r\n"));
    }

    // A file that changed while it was uploaded fails instead of being assembled from chunks of two
    // versions, or of a version it never had: the file is read through one handle, and at the end it
    // must still be the very file, of the size and time that preparation saw.
    void fileChangedDuringTheUploadFails_data()
    {
        QTest::addColumn<int>("changeAt"); // the request whose arrival the change follows
        QTest::addColumn<std::function<void(const QString&)>>("change");

        // ReadWrite does not truncate, so the first 1000 bytes change and the rest stays. A failed
        // check in these lambdas leaves just the lambda, but the test is still marked as failed.
        const auto overwrite = [](const QString& path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(QByteArray(1000, 'y')), 1000);
        };
        // The new file has the size of the old one, and the rename gives the path to another file.
        // A handle opened before still reads the old bytes, so reading alone would not reveal the
        // change.
        const auto replace = [](const QString& path) {
            QFile file(path + QStringLiteral(".new"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(QByteArray(chunk + 5, 'z')), chunk + 5);
            file.close();
            QCOMPARE(
                ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()),
                0);
        };
        // Adds 4 bytes behind the planned end, so the chunks already planned can still be read in
        // full.
        const auto grow = [](const QString& path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("more"), 4);
        };
        // Request 1 is the first chunk to arrive, so at least one chunk of the old contents has
        // gone out by the time of the change.
        QTest::newRow("sent chunk overwritten in place")
            << 1 << std::function<void(const QString&)>(overwrite);
        QTest::newRow("replaced by a rename") << 1 << std::function<void(const QString&)>(replace);
        QTest::newRow("grown") << 1 << std::function<void(const QString&)>(grow);
        // Request 0 is the probe, so the file is replaced before a chunk of it has been sent.
        QTest::newRow("replaced before its first chunk") << 0 << std::function<void(const QString&)>(replace);
    }

    void fileChangedDuringTheUploadFails()
    {
        QFETCH(int, changeAt);
        QFETCH(std::function<void(const QString&)>, change);
        const PreparedUploadItem item = makeItem(QStringLiteral("draft.bin"), QByteArray(chunk + 5, 'x'));
        m_server->enqueue(ScriptedReply::json(200, probeReply(2)));
        // Answers chunks and a possible assemble request alike with success, so the failure has to
        // come from the uploader's own check of the file.
        m_server->setDefaultReply(ScriptedReply::json(200, assembleReply(item)));
        // Changes the file while the request's arrival is being announced, so the change is in
        // place before the uploader can get the reply.
        connect(m_server.get(), &ScriptedHttpServer::requestReceived, this, [&](int index) {
            if (index == changeAt)
                change(item.fileURL.toLocalFile());
        });

        const JobOutcome outcome = run({item});
        const std::optional<ChunkReadError> error = outcome.failure<ChunkReadError>();
        QVERIFY(error);
        QCOMPARE(error->errorDescription(),
                 QStringLiteral("The file \u201cdraft.bin\u201d changed during the upload."));
        // The service must not be asked to put the file together, even if every chunk was
        // accepted.
        for (const RecordedRequest& request : m_server->requests())
            QVERIFY(fieldOf(request, "action") != "assemble");
        if (changeAt == 0)
            QCOMPARE(m_server->requests().size(), 1); // nothing of the new file went out
    }

    // With five chunks to send, 0, 1 and 2 start together and 3 only once one of them has finished.
    void atMostThreeChunksInFlight()
    {
        // Four full chunks and one of a single byte, which makes five.
        const PreparedUploadItem item = makeItem(QStringLiteral("five.bin"), QByteArray(4 * chunk + 1, 'x'));
        m_server->enqueue(ScriptedReply::json(200, probeReply(5)));
        // Replies go out by order of arrival. The first chunk request is held for 2.5 seconds and
        // the next two for 5, so that one slot becomes free well before the others.
        ScriptedReply first = ScriptedReply::json(200, "{}");
        first.delayMs = 2500;
        ScriptedReply slow = ScriptedReply::json(200, "{}");
        slow.delayMs = 5000;
        m_server->enqueue(first);
        m_server->enqueue(slow);
        m_server->enqueue(slow);
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        m_server->enqueue(ScriptedReply::json(200, assembleReply(item)));

        const JobOutcome outcome = run({item});
        QVERIFY(!outcome.error);
        const QList<RecordedRequest>& requests = m_server->requests();
        QCOMPARE(requests.size(), 7);
        QSet<QByteArray> firstThree;
        for (int r = 1; r <= 3; ++r) {
            firstThree.insert(fieldOf(requests[r], "chunk_index"));
            // Before 2500 ms no chunk has been answered, so three requests by then must have been
            // started without waiting for one another.
            QVERIFY2(m_arrivals[r] < m_arrivals[1] + 2500, "the first three did not start together");
        }
        QCOMPARE(firstThree, (QSet<QByteArray>{"0", "1", "2"}));
        QCOMPARE(fieldOf(requests[4], "chunk_index"), QByteArray("3"));
        QVERIFY2(m_arrivals[4] >= m_arrivals[1] + 2500, "chunk 3 started before any chunk finished");
        // The second request is answered after 5 seconds, so arriving earlier shows that a single
        // free slot is enough.
        QVERIFY2(m_arrivals[4] < m_arrivals[2] + 5000, "chunk 3 waited for more than one chunk");
        // Chunk 3 is answered at once, so its slot is free again and chunk 4 follows while the two
        // slow ones are still held.
        QCOMPARE(fieldOf(requests[5], "chunk_index"), QByteArray("4"));
        QCOMPARE(fieldOf(requests[6], "action"), QByteArray("assemble"));
    }

    // The real waits: 0.8 s after the first failure, 1.6 s after the second.
    void failedChunkIsRetriedAfterGrowingWaits()
    {
        const PreparedUploadItem item = makeItem(QStringLiteral("a.txt"), "hello");
        m_server->enqueue(ScriptedReply::json(200, probeReply(1)));
        // One failure comes without a JSON body and the next with an error envelope; both must
        // lead to another attempt.
        m_server->enqueue(ScriptedReply::respond(500));
        m_server->enqueue(ScriptedReply::json(500, "{\"error\": \"busy\"}"));
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        m_server->enqueue(ScriptedReply::json(200, assembleReply(item)));

        const JobOutcome outcome = run({item});
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(m_server->requests().size(), 5);
        // Requests 1, 2 and 3 are the three sends of the one chunk, so the gaps between them are
        // the waits plus the time a reply takes.
        const qint64 firstWait = m_arrivals[2] - m_arrivals[1];
        const qint64 secondWait = m_arrivals[3] - m_arrivals[2];
        // The upper bound lies below 1600, so a first wait that was already doubled would fail.
        QVERIFY2(firstWait >= 800 && firstWait < 1500, qPrintable(QString::number(firstWait)));
        QVERIFY2(secondWait >= 1600 && secondWait < 2300, qPrintable(QString::number(secondWait)));
    }

    // cancel() during the 1.6 s wait ends the job when the wait is over, without a third attempt.
    void cancelDuringRetryWait()
    {
        const PreparedUploadItem item = makeItem(QStringLiteral("a.txt"), "hello");
        // No third chunk reply is queued, because a third attempt must not be made.
        m_server->enqueue(ScriptedReply::json(200, probeReply(1)));
        m_server->enqueue(ScriptedReply::respond(500));
        m_server->enqueue(ScriptedReply::respond(500));
        qint64 cancelledAt = -1;
        connect(m_server.get(), &ScriptedHttpServer::requestReceived, this, [&](int index) {
            // Request 2 is the second send of the chunk; its failure starts the 1.6-second wait.
            if (index == 2) {
                // Well after the second failure has been handled, well before the wait is over.
                QTimer::singleShot(400, this, [&] {
                    cancelledAt = m_clock.elapsed();
                    m_uploader->cancel();
                });
            }
        });

        const JobOutcome outcome = run({item});
        const qint64 endedAt = m_clock.elapsed();
        QVERIFY(outcome.failure<Cancelled>());
        QVERIFY(cancelledAt > 0);
        // Pins that cancel() does not cut the wait short: the job looks at the cancellation when
        // the wait has run out.
        QVERIFY2(endedAt >= m_arrivals[2] + 1600, "the job ended before the wait was over");
        // Gives a third attempt time to show up before the requests are counted.
        QTest::qWait(300);
        // The probe and two sends of the chunk.
        QCOMPARE(m_server->requests().size(), 3);
    }

    // What a chunk's three failed sends end the job with; a redirect is never followed.
    void chunkFailuresEndTheJob_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // checked when not empty

        // No status was received, so the error is of the network kind and its status is 0.
        QTest::newRow("dropped without a reply")
            << ScriptedReply::close() << int(APIError::Kind::networkError) << 0 << QString();
        // The target lies on the same server, so following the redirect would be recorded and
        // counted.
        QTest::newRow("redirect") << ScriptedReply::respond(302, {}, {{"Location", "/elsewhere"}})
                                  << int(APIError::Kind::serverError) << 302 << QStringLiteral("HTTP 302");
        // One byte over the limit. The status stays 200 although the attempt has failed, so the
        // status alone does not tell success.
        QTest::newRow("reply too large")
            << ScriptedReply::json(200, QByteArray(ChunkTransfer::maxReplyBodyBytes + 1, ' '))
            << int(APIError::Kind::serverError) << 200
            << QStringLiteral("The service's reply to a chunk is larger than 64 KiB.");
        // The message must be the one from the service's envelope, not a general text with the
        // status. A refusal like this is also sent three times before the job gives up.
        QTest::newRow("envelope of a refusal")
            << ScriptedReply::json(409, "{\"error\": \"Chunk out of range\"}")
            << int(APIError::Kind::serverError) << 409 << QStringLiteral("Chunk out of range");
    }

    void chunkFailuresEndTheJob()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Keeps the waits between attempts short, so that the rows do not spend the usual 0.8 and
        // 1.6 seconds.
        m_uploader->setRetryDelay(std::chrono::milliseconds(10));
        const PreparedUploadItem item = makeItem(QStringLiteral("a.txt"), "hello");
        m_server->enqueue(ScriptedReply::json(200, probeReply(1)));
        // One reply for each attempt that is allowed; the job must use them all and then stop.
        for (int attempt = 0; attempt < ChunkUploader::maxAttempts; ++attempt)
            m_server->enqueue(reply);
        const JobOutcome outcome = run({item});

        const std::optional<APIError> error = outcome.failure<APIError>();
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->statusCode(), status);
        if (!message.isEmpty())
            QCOMPARE(error->errorDescription(), message);
        // Holds for the row without a fixed message too: the user must be given some text.
        QVERIFY(!error->errorDescription().isEmpty());
        // The probe, three sends of the chunk, and nothing else: no assemble, no request to the redirect.
        QCOMPARE(m_server->requests().size(), 1 + ChunkUploader::maxAttempts);
        for (qsizetype r = 1; r < m_server->requests().size(); ++r)
            QCOMPARE(m_server->requests()[r].path(), QByteArray("/api/upload_chunk.php"));
    }

    // cancel() while chunks are being read: the uploader opens no connection and starts no request.
    void cancelDuringChunkReadStartsNoRequest()
    {
        RawHttpServer server; // counts connections; every reply is the probe's
        QVERIFY(server.listen());
        // Matches the item below: 2 full chunks and 1 byte are three chunks.
        const QByteArray probe = probeReply(3);
        server.reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(probe.size()) + "\r\n\r\n" + probe;
        // The head is shorter than 100 bytes, so the whole reply goes out in one piece.
        server.pieceSize = probe.size() + 100;
        APIClient client(server.baseUrl());
        ChunkUploader uploader(client);
        const PreparedUploadItem item = makeItem(QStringLiteral("three.bin"), QByteArray(2 * chunk + 1, 'x'));

        // The first snapshot comes just before the chunks are read: every pool thread is held until the
        // cancel() has come, so the reads wait, started but not done, while it does.
        QThreadPool* pool = QThreadPool::globalInstance();
        // Starts with no permits, so every task that acquires one sleeps until the release below.
        QSemaphore held;
        bool cancelling = false;
        const auto onProgress = [&](const UploadProgressSnapshot&) {
            // Sets the flag and returns its old value, so the threads are blocked and the
            // cancellation is planned at the first snapshot only.
            if (std::exchange(cancelling, true))
                return;
            // One sleeping task per thread fills the pool, and whatever is queued after them has
            // to wait.
            for (int thread = 0; thread < pool->maxThreadCount(); ++thread)
                pool->start([&held] { held.acquire(); });
            // Runs once control is back in the event loop, when the uploader has gone on from this
            // callback and asked for its reads.
            QTimer::singleShot(0, &uploader, [&] {
                uploader.cancel();
                // One permit for each sleeping task. The reads can then finish, but the uploader
                // has already been cancelled.
                held.release(pool->maxThreadCount());
            });
        };
        const JobOutcome outcome = blockOn(runJob(&uploader, {item}, sessionId, onProgress));
        QVERIFY(cancelling);
        QVERIFY(outcome.failure<Cancelled>());
        QTest::qWait(200);               // a connection made would have been accepted by now
        QCOMPARE(server.connections, 1); // the probe's
        QCOMPARE(server.requests, 1);
    }

    // cancel() reaches the probe and the assemble request too: a silent service does not hold the job
    // until its time-out.
    void cancelReachesProbeAndAssemble_data()
    {
        // With a file of one chunk, request 0 is the probe, 1 the chunk and 2 the assemble
        // request.
        QTest::addColumn<int>("silentAt"); // the request the service never answers
        QTest::newRow("probe") << 0;
        QTest::newRow("assemble") << 2;
    }

    void cancelReachesProbeAndAssemble()
    {
        QFETCH(int, silentAt);
        const PreparedUploadItem item = makeItem(QStringLiteral("a.txt"), "hello");
        // The job gets as far as the assemble request only if the probe and the chunk are answered
        // first.
        if (silentAt > 0) {
            m_server->enqueue(ScriptedReply::json(200, probeReply(1)));
            m_server->enqueue(ScriptedReply::json(200, "{}"));
        }
        m_server->enqueue(ScriptedReply::stall());
        connect(m_server.get(), &ScriptedHttpServer::requestReceived, this, [&](int index) {
            if (index == silentAt)
                m_uploader->cancel();
        });
        const JobOutcome outcome = run({item});
        QVERIFY(outcome.failure<Cancelled>());
        // The silent request is the last one: cancelling must not lead to a retry or to the next
        // step.
        QCOMPARE(m_server->requests().size(), silentAt + 1);
    }

    // What the probe says is on the service already counts for no more than the file holds, and no less
    // than nothing: sums of what it says could overflow.
    void resumedBytesAreClampedToTheFile_data()
    {
        // Kept as text so that it reaches the probe's JSON digit for digit.
        QTest::addColumn<QByteArray>("uploadedBytes");
        QTest::addColumn<qint64>("shown");
        // The file holds 5 bytes, so 3 is shown as it is, 1000 becomes 5 and -5 becomes 0.
        QTest::newRow("part of the file") << QByteArray("3") << qint64(3);
        QTest::newRow("more than the file") << QByteArray("1000") << qint64(5);
        QTest::newRow("largest 64-bit integer") << QByteArray("9223372036854775807") << qint64(5);
        QTest::newRow("negative") << QByteArray("-5") << qint64(0);
        QTest::newRow("smallest 64-bit integer") << QByteArray("-9223372036854775808") << qint64(0);
    }

    void resumedBytesAreClampedToTheFile()
    {
        QFETCH(QByteArray, uploadedBytes);
        QFETCH(qint64, shown);
        const PreparedUploadItem item = makeItem(QStringLiteral("a.txt"), "hello");
        m_server->enqueue(ScriptedReply::json(200, probeReply(1, uploadedBytes)));
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        m_server->enqueue(ScriptedReply::json(200, assembleReply(item)));
        QList<UploadProgressSnapshot> snapshots;
        const JobOutcome outcome =
            run({item}, [&](const UploadProgressSnapshot& snapshot) { snapshots.append(snapshot); });
        QVERIFY(!outcome.error);
        QVERIFY(!snapshots.isEmpty());
        // The first snapshot comes before a chunk has been sent, so it shows the probe's number
        // alone, after clamping.
        QCOMPARE(snapshots.first().bytesUploaded, shown);
        // No chunk is listed as existing, so all 5 bytes are sent on top of the resumed ones. In
        // the first row 3 + 5 would be 8, and the count must still stop at 5.
        for (const UploadProgressSnapshot& snapshot : std::as_const(snapshots)) {
            QVERIFY(snapshot.bytesUploaded >= 0 && snapshot.bytesUploaded <= 5);
            QVERIFY(snapshot.speedBytesPerSecond >= 0);
        }
    }

    // A cancel() with no job running must not be remembered: the next job has to start with a
    // clean state and run to its end.
    void cancelBeforeUploadHasNoLastingEffect()
    {
        m_uploader->cancel();
        const PreparedUploadItem item = makeItem(QStringLiteral("a.txt"), "hello");
        m_server->enqueue(ScriptedReply::json(200, probeReply(1)));
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        m_server->enqueue(ScriptedReply::json(200, assembleReply(item)));
        const JobOutcome outcome = run({item});
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.results.size(), 1);
    }

    // A job without items succeeds with no results. It does not even probe, and reports no
    // progress.
    void emptyJobSendsNothing()
    {
        int snapshots = 0;
        const JobOutcome outcome = run({}, [&](const UploadProgressSnapshot&) { ++snapshots; });
        QVERIFY(!outcome.error);
        QVERIFY(outcome.results.isEmpty());
        // A request sent late would still arrive during this wait and be recorded.
        QTest::qWait(100);
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(snapshots, 0);
    }
};

// The client, the servers and the timers need an event loop but no display, so a QCoreApplication
// is enough.
QTEST_GUILESS_MAIN(TestChunkUploader)
#include "tst_chunkuploader.moc"
