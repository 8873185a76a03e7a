// The local service driven over HTTP by cpp-httplib's client, its replies read with Qt's JSON reader:
// neither is the service's own JSON library nor the Corvex client.

#include "localservice.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace corvex::test;

namespace {

// A file is cut into pieces of exactly this many bytes (10 × 1,048,576), and the last piece holds
// the rest. The service refuses another length for a chunk, so this must match the size it works
// with.
constexpr qint64 kChunk = 10'485'760;
const std::string kUploadPath = "/api/upload_chunk.php";

using Fields = std::vector<std::pair<std::string, std::string>>;

// What a test sees of an HTTP answer. A refused connection, a dropped one and a timeout all become
// status 0 with an empty body, so a test can expect "no answer" with an ordinary comparison.
struct Reply
{
    int status = 0; // 0: no HTTP answer (connection closed or timed out)
    std::string body;
    // Parses the body anew on each call. A body that is no JSON object gives an empty object
    // rather than a failure, so lookups in it yield undefined values; check the status too where
    // that difference matters.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    // Empty when the body is not a JSON object, has no "error" member or has one that is not a
    // string. A check that this is not empty therefore also proves that the refusal came in the
    // service's JSON form.
    QString error() const { return json().value("error").toString(); }
};

// Fills the string in four-byte words, so up to three bytes at the end stay zero: for 10 bytes the
// words go to offsets 0 and 4, and bytes 8 and 9 keep their zero. Random content lets a lost,
// repeated or swapped chunk show up in the digest of the download.
std::string randomBytes(qint64 size)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    auto* generator = QRandomGenerator::global();
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const quint32 word = generator->generate();
        std::memcpy(bytes.data() + i, &word, 4);
    }
    return bytes;
}

// The digest as 64 lower-case hex digits. The view passes the bytes to the hash without copying
// them, which matters for inputs of several chunks.
std::string sha256(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Id128 writes the UUID as 32 lower-case hex digits without braces or hyphens. That is the form
// the service asks of a fingerprint: a shorter one or one in upper case is refused in
// geometryRefusals. Other helpers use it as a source of unique text.
std::string newFingerprint()
{
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

// A form laid out as the Corvex client lays out its chunk requests: text parts, then the file part.
std::string formBody(const std::string& boundary, const Fields& fields, const std::string* file = nullptr,
                     const std::string& filename = "file.bin")
{
    // Names, values and the filename go in as they are, without quoting or escaping. Tests use
    // this to send broken UTF-8, and a value must not contain the boundary line unless the test
    // means to break the form.
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    // A null pointer leaves the file part out, while a pointer to an empty string sends a file
    // part of zero bytes. The two differ for the service: an empty file needs the empty part, and
    // an upload without a part is refused.
    if (file) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + *file + "\r\n";
    }
    // The closing line ends with two more hyphens and a line break. badInput_data cuts it off by
    // its length, so a change of this ending must be made there too.
    return body + "--" + boundary + "--\r\n";
}

// One file being uploaded: its fields in the order the client sends them.
struct Upload
{
    std::string name = "data.bin";
    // The default initializers run for each new Upload, so separate objects never share chunks.
    // Copying an Upload copies the fingerprint, session id and file id as well; a test that
    // derives a second file from a first one has to replace those that must differ.
    std::string fingerprint = newFingerprint();
    std::string bytes;
    std::string sessionId = "session-" + newFingerprint();
    std::string fileId = "f0_" + newFingerprint().substr(0, 8);

    qint64 size() const { return qint64(bytes.size()); }
    // Rounds up by adding one less than a chunk before dividing. With 2 × kChunk + 1,234 bytes
    // this gives 3, and with exactly kChunk bytes it gives 1. An empty file still counts one
    // chunk, since it is sent as a single empty one.
    qint64 totalChunks() const { return bytes.empty() ? 1 : (size() + kChunk - 1) / kChunk; }
    // The index must lie within the file. For kChunk + 100,000 bytes, chunk 1 starts at 10,485,760
    // and takes min(10,485,760, 100,000) = 100,000 bytes. An index whose start lies beyond the end
    // makes substr throw, so tests of bad indexes build their bytes themselves.
    std::string chunk(qint64 index) const
    {
        return bytes.substr(std::size_t(index * kChunk),
                            std::size_t(std::min(kChunk, size() - index * kChunk)));
    }
    // The probe carries no session id and no file id. The service has to recognise the stored
    // chunks by the name, size, chunk count and fingerprint alone, which lets an upload be resumed
    // from a later session.
    Fields checkFields() const
    {
        return {{"action", "check"},
                {"file_name", name},
                {"file_size", std::to_string(size())},
                {"total_chunks", std::to_string(totalChunks())},
                {"file_fingerprint", fingerprint}};
    }
    // The index is written as given, without a range check, so that geometryRefusals can ask for a
    // chunk past the end.
    Fields uploadFields(qint64 index) const
    {
        return {{"action", "upload"},
                {"session_id", sessionId},
                {"file_id", fileId},
                {"file_name", name},
                {"file_size", std::to_string(size())},
                {"file_fingerprint", fingerprint},
                {"chunk_index", std::to_string(index)},
                {"total_chunks", std::to_string(totalChunks())}};
    }
    // Must state the same size, chunk count and fingerprint as the uploaded chunks; a different
    // size finds none of them. The session id ties the assembled file to the transfer that may
    // later take it.
    Fields assembleFields() const
    {
        return {{"action", "assemble"},
                {"session_id", sessionId},
                {"file_id", fileId},
                {"file_name", name},
                {"file_size", std::to_string(size())},
                {"total_chunks", std::to_string(totalChunks())},
                {"file_fingerprint", fingerprint}};
    }
};

// Replaces the value in place, so the order of the fields stays as the client sends them, or
// appends the field if the name is new. The list is taken by value and the caller's copy is left
// alone, which allows nested calls to change several fields.
Fields with(Fields fields, const std::string& name, const std::string& value)
{
    for (auto& field : fields) {
        if (field.first == name) {
            field.second = value;
            // Stops at the first match. If a list held the same name twice, the second entry would
            // keep its old value.
            return fields;
        }
    }
    fields.emplace_back(name, value);
    return fields;
}

// Builds the object by repeated insert, so a later duplicate key wins. Inserting an undefined
// value adds no member: a value looked up in an empty record, such as that of a failed upload,
// leaves its key out of the request instead of sending null.
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    QJsonObject result;
    for (const auto& [key, value] : members)
        result.insert(key, value);
    return result;
}

} // namespace

// All tests talk to one service process, started before the first test and stopped after the last.
// Its state is reset before each test function and before each data row, so tests may reuse e-mail
// addresses and expect an empty store, but cannot rely on anything an earlier test left behind.
// The _data functions run before that reset and must not prepare state in the service.
class TestLocalService : public QObject
{
    Q_OBJECT

    LocalService m_service;

    // Each call makes a new client and asks m_service for the port at that moment, so nothing
    // holds on to a connection from before a restart. The read timeout decides how long a withheld
    // answer is waited for before it counts as status 0.
    std::unique_ptr<httplib::Client> client(int readTimeoutSeconds = 30)
    {
        auto http = std::make_unique<httplib::Client>("127.0.0.1", m_service.baseUrl().port());
        http->set_read_timeout(readTimeoutSeconds, 0);
        // Sending a full chunk of 10 MiB has its own limit, which stays at 30 seconds even when a
        // test shortens the read timeout.
        http->set_write_timeout(30, 0);
        return http;
    }

    // An httplib::Result is false when no complete answer arrived. It must be tested before it is
    // dereferenced, as there is no response behind it in that case.
    static Reply toReply(const httplib::Result& result)
    {
        if (!result)
            return {};
        return {result->status, result->body};
    }

    // Sends the token in both headers, as a signed-in client does; the service refuses the call if
    // the two disagree. An empty token sends neither header, which is how the helpers make an
    // anonymous call.
    static httplib::Headers tokenHeaders(const std::string& token)
    {
        if (token.empty())
            return {};
        return {{"Authorization", "Bearer " + token}, {"X-Corvex-Token", token}};
    }

    // The temporary client lives until the end of the full expression, so the result is converted
    // while it still exists. The path goes out with its query string attached.
    Reply get(const std::string& path, const std::string& token = {})
    {
        return toReply(client()->Get(path, tokenHeaders(token)));
    }

    // Sends compact JSON with a charset parameter in the content type, so the tests that use it
    // also show that the service looks past the parameter when it asks for JSON.
    Reply post(const std::string& path, const QJsonObject& body, const std::string& token = {})
    {
        return postRaw(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                       "application/json; charset=utf-8", token);
    }

    Reply postRaw(const std::string& path, const std::string& body, const std::string& contentType,
                  const std::string& token = {})
    {
        return toReply(client()->Post(path, tokenHeaders(token), body, contentType));
    }

    // The boundary is drawn anew for each form and must be the same in the body and in the content
    // type. Random file bytes are then practically certain not to contain it.
    // requestLogShowsWhatWasSent checks the user agent and the start of the boundary.
    Reply form(const Fields& fields, const std::string* file = nullptr, int readTimeoutSeconds = 30)
    {
        const std::string boundary = "----CorvexChunk" + newFingerprint();
        return toReply(client(readTimeoutSeconds)
                           ->Post(kUploadPath, {{"User-Agent", "Corvex-macOS/1.0"}},
                                  formBody(boundary, fields, file),
                                  "multipart/form-data; boundary=" + boundary));
    }

    // form takes a pointer to the bytes, so they are held in a local variable that outlives the
    // request.
    Reply sendChunk(const Upload& upload, qint64 index)
    {
        const std::string bytes = upload.chunk(index);
        return form(upload.uploadFields(index), &bytes);
    }

    // Uploads every chunk and assembles; answers the assembled file's record.
    QJsonObject uploadWhole(const Upload& upload)
    {
        for (qint64 index = 0; index < upload.totalChunks(); ++index) {
            // The first refused chunk ends the upload with an empty object. The calling test
            // notices at its next comparison, because lookups in that object give undefined
            // values.
            if (sendChunk(upload, index).status != 200)
                return {};
        }
        const Reply assembled = form(upload.assembleFields());
        return assembled.status == 200 ? assembled.json() : QJsonObject{};
    }

    // Goes through the whole sign-in for the address and returns the session token. Calling it
    // twice with one address gives two sessions of the same user, which tests use to read a user's
    // list without keeping the first token.
    std::string signIn(const QString& email = QStringLiteral("user@example.com"))
    {
        return m_service.signIn(email).toStdString();
    }

    // Any answer but 200 becomes an empty object, so a test of a refusal checks isEmpty() and a
    // test that needs the exact status posts the body itself. The order of `files` is the order of
    // the download indexes.
    QJsonObject createTransfer(const std::string& token, const std::string& sessionId,
                               const std::vector<QJsonObject>& files, qint64 retention = 7,
                               const QJsonValue& title = QJsonValue::Undefined)
    {
        QJsonArray list;
        for (const QJsonObject& file : files) {
            // Copies three members from the record that assembling returned. Its size and file id
            // are not sent, so the service must take the size from what it stored.
            list.append(object({{"stored_name", file["stored_name"]},
                                {"original_name", file["original_name"]},
                                {"mime_type", file["mime_type"]}}));
        }
        QJsonObject body = object({{"session_id", QString::fromStdString(sessionId)},
                                   {"files", list},
                                   {"retention_days", retention},
                                   {"send_email_receipt", false}});
        // The default is undefined, not null: an omitted title makes the service choose one, while
        // a title of null is a refused request, as badInput shows.
        if (!title.isUndefined())
            body.insert("title", title);
        const Reply reply = post("/api/desktop/create_transfer.php", body, token);
        return reply.status == 200 ? reply.json()["transfer"].toObject() : QJsonObject{};
    }

    // Sends bytes as they are and reads the answer until `until` shows (or 10 s pass, or the peer closes).
    QByteArray rawExchange(const QByteArray& request, const QByteArray& until)
    {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", m_service.baseUrl().port());
        if (!socket.waitForConnected(5000))
            return {};
        // write() only queues the bytes. The waits in the loop below send them as well as receive,
        // so no event loop is needed.
        socket.write(request);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        // The marker is looked for in everything received so far, so it is found even if it
        // arrives split over two reads. The answer may hold more than the marker, since each read
        // takes all there is.
        while (!answer.contains(until) && timer.elapsed() < 10000 &&
               socket.state() == QTcpSocket::ConnectedState) {
            // A short wait lets the loop look again at the elapsed time and the connection state.
            // With one long wait, a service that stays silent would be noticed later than the
            // limit of the loop.
            if (socket.waitForReadyRead(100))
                answer += socket.readAll();
        }
        // Takes what is still buffered when the loop ends because the peer closed. Without it, an
        // answer followed at once by a close could lose its last bytes.
        return answer + socket.readAll();
    }

    // Keeps the path of the download link, such as /d/ and the slug, and drops scheme, host and
    // port, since the helpers connect to the service by themselves. Appending a slash and a number
    // gives the link of one file.
    static std::string pathOf(const QJsonObject& transfer)
    {
        return QUrl(transfer["download_url"].toString()).path().toStdString();
    }

private slots:
    // If the start fails, Qt Test runs none of the tests and goes straight to cleanupTestCase.
    void initTestCase() { QVERIFY(m_service.start()); }
    // Qt Test calls this before each test function and before each data row, so one row's users,
    // chunks, faults and logged requests do not reach the next.
    void init() { m_service.reset(); }
    // A sanitizer report or a crash in the service ends it with a failing status.
    void cleanupTestCase() { QVERIFY(m_service.stop()); }

    void signInMakesFreeUserAndSession()
    {
        QCOMPARE(post("/api/desktop/auth_send_otp.php", {{"email", "new@example.com"}}).status, 200);
        // The multiline option lets ^ and $ match at each line, so the code is found among
        // whatever else the service has printed. The same code must also come from the dev hook,
        // which the other tests rely on instead of reading the output.
        const QRegularExpressionMatch printed =
            QRegularExpression("^sign-in code for new@example\\.com: (\\d{6})$",
                               QRegularExpression::MultilineOption)
                .match(m_service.output());
        QVERIFY(printed.hasMatch());
        const QString code = m_service.getJson("/__dev/code?email=new@example.com")["code"].toString();
        QCOMPARE(code, printed.captured(1));

        const Reply verified =
            post("/api/desktop/auth_verify_otp.php", {{"email", "new@example.com"}, {"code", code}});
        QCOMPARE(verified.status, 200);
        const QJsonObject answer = verified.json();
        QCOMPARE(answer["success"], QJsonValue(true));
        QCOMPARE(answer["expires_in_days"], QJsonValue(30));
        const std::string token = answer["session_token"].toString().toStdString();
        // 64 hex digits, which is 32 bytes. Tests that need a well-formed but unknown token build
        // one of the same length.
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(QString::fromStdString(token)).hasMatch());
        const QJsonObject user = answer["user"].toObject();
        QCOMPARE(user["email"], QJsonValue("new@example.com"));
        QCOMPARE(user["plan"], QJsonValue("free"));
        QCOMPARE(user["points_balance"], QJsonValue(500));
        // 5,000,000,000 does not fit a 32-bit int, so it is read as a double, which holds it
        // exactly.
        QCOMPARE(user["max_file_size_bytes"].toDouble(), 5e9);
        QCOMPARE(user["default_retention_days"], QJsonValue(7));
        QVERIFY(user["brand_portal"].isNull());

        // Either token header alone is enough.
        for (const auto& header :
             {std::pair{"Authorization", "Bearer " + token}, std::pair{"X-Corvex-Token", token}}) {
            // The loop sends one header at a time, and the user must come back equal in all
            // members to the one in the sign-in answer, including the plan, balance and brand
            // portal.
            const Reply me = toReply(client()->Get("/api/desktop/me.php", {{header.first, header.second}}));
            QCOMPARE(me.status, 200);
            QCOMPARE(me.json()["user"].toObject(), user);
        }
        // The code is spent by its use.
        QCOMPARE(
            post("/api/desktop/auth_verify_otp.php", {{"email", "new@example.com"}, {"code", code}}).status,
            400);
    }

    // The two rows stand on both sides of the limit. After four wrong tries the right code still
    // signs in; after five it is refused, although it was never used.
    void wrongCodes_data()
    {
        QTest::addColumn<int>("wrongTries");
        QTest::addColumn<int>("finalStatus");
        QTest::newRow("four wrong tries leave the code valid") << 4 << 200;
        QTest::newRow("the fifth wrong try spends it") << 5 << 400;
    }
    void wrongCodes()
    {
        QFETCH(int, wrongTries);
        QFETCH(int, finalStatus);
        const QString email = "wrong@example.com";
        QCOMPARE(post("/api/desktop/auth_send_otp.php", {{"email", email}}).status, 200);
        const QString code = m_service.getJson("/__dev/code?email=" + email)["code"].toString();
        // Adds one to the real code, so the wrong one can never match it, and keeps six digits:
        // 004217 becomes 004218, and 999999 wraps to 000000. Without the padding the request could
        // be refused for its shape instead of for the wrong code.
        const QString wrong = QString::number((code.toInt() + 1) % 1000000).rightJustified(6, '0');
        for (int i = 0; i < wrongTries; ++i) {
            const Reply reply = post("/api/desktop/auth_verify_otp.php", {{"email", email}, {"code", wrong}});
            // The try that spends the code gets the same status and message as those before it, so
            // the caller is not told that the right code no longer works.
            QCOMPARE(reply.status, 400);
            QVERIFY(reply.error().startsWith("Invalid code."));
        }
        QCOMPARE(post("/api/desktop/auth_verify_otp.php", {{"email", email}, {"code", code}}).status,
                 finalStatus);
    }

    void newCodeReplacesTheOld()
    {
        const QString email = "twice@example.com";
        QCOMPARE(post("/api/desktop/auth_send_otp.php", {{"email", email}}).status, 200);
        const QString first = m_service.getJson("/__dev/code?email=" + email)["code"].toString();
        QCOMPARE(post("/api/desktop/auth_send_otp.php", {{"email", email}}).status, 200);
        const QString second = m_service.getJson("/__dev/code?email=" + email)["code"].toString();
        // Two draws are equal about once in a million runs. The first code would then be valid as
        // the second one, and the check below would fail without a fault in the service.
        if (first == second)
            QSKIP("both codes drew the same six digits");
        // Trying the replaced code may count as a wrong try against the new one, but one such try
        // leaves the new code valid, so the next line still signs in.
        QCOMPARE(post("/api/desktop/auth_verify_otp.php", {{"email", email}, {"code", first}}).status, 400);
        QCOMPARE(post("/api/desktop/auth_verify_otp.php", {{"email", email}, {"code", second}}).status, 200);
    }

    // Crosses five calls that need a session with five kinds of credentials, which makes 25 rows.
    // A new call that needs a session belongs in this list.
    void unauthorized_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("credentials");
        const QList<QPair<QString, QString>> calls = {{"GET", "/api/desktop/me.php"},
                                                      {"GET", "/api/desktop/transfers.php?limit=5"},
                                                      {"POST", "/api/desktop/logout.php"},
                                                      {"POST", "/api/desktop/create_transfer.php"},
                                                      {"POST", "/api/transfers/revoke.php"}};
        for (const auto& [method, path] : calls) {
            for (const QString credentials : {"none", "empty", "unknown", "ended", "disagreeing"})
                QTest::addRow("%s %s", qPrintable(path), qPrintable(credentials))
                    << method << path << credentials;
        }
    }
    void unauthorized()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, credentials);
        // A real session exists in each row, so a refusal cannot be explained by there being no
        // session at all. It also supplies the valid half of the "disagreeing" case. The kind
        // "none" matches no branch below and leaves the headers empty.
        const std::string live = signIn();
        httplib::Headers headers;
        if (credentials == "empty") {
            headers = {{"Authorization", "Bearer "}, {"X-Corvex-Token", ""}};
        } else if (credentials == "unknown") {
            // Has the length and the digits of a real token, so it passes any check of its form
            // and must fail because no session has it.
            headers = tokenHeaders(std::string(64, 'a'));
        } else if (credentials == "ended") {
            // Signs in as a second user and ends that session, then presents its token. The first
            // user's session must survive, which the last check of the test confirms.
            const std::string ended = signIn("ended@example.com");
            QCOMPARE(post("/api/desktop/logout.php", {}, ended).status, 200);
            headers = tokenHeaders(ended);
        } else if (credentials == "disagreeing") {
            // One header holds a live token and the other a well-formed wrong one. The service
            // must refuse the pair rather than accept whichever header it reads first.
            headers = {{"Authorization", "Bearer " + live}, {"X-Corvex-Token", std::string(64, 'b')}};
        }
        const std::string target = path.toStdString();
        // The POST body is an empty object, which lacks what creating and revoking need. A 401
        // here, and not a 400, shows that the session is judged before the body.
        const httplib::Result result = method == "GET"
                                           ? client()->Get(target, headers)
                                           : client()->Post(target, headers, "{}", "application/json");
        const Reply reply = toReply(result);
        QCOMPARE(reply.status, 401);
        QVERIFY(!reply.error().isEmpty());
        // The live session is untouched by the refused call.
        QCOMPARE(get("/api/desktop/me.php", live).status, 200);
    }

    void threeChunkUploadResumesAfterRestart()
    {
        Upload upload;
        upload.name = "holiday video.mp4";
        // 20,972,754 bytes: two full chunks and a third of 1,234 bytes.
        upload.bytes = randomBytes(2 * kChunk + 1234);
        QCOMPARE(upload.totalChunks(), 3);

        Reply probe = form(upload.checkFields());
        QCOMPARE(probe.status, 200);
        QCOMPARE(probe.json()["existing_chunks"].toArray(), QJsonArray());
        QCOMPARE(probe.json()["resumable"], QJsonValue(false));

        // The last chunk goes first and chunk 1 is left out. The service must accept chunks in any
        // order and, after the restart, still know both, which it can only do if they and their
        // records are on disk.
        QCOMPARE(sendChunk(upload, 2).status, 200);
        QCOMPARE(sendChunk(upload, 0).status, 200);
        QVERIFY(m_service.restart());

        probe = form(upload.checkFields());
        QCOMPARE(probe.status, 200);
        const QJsonObject resumed = probe.json();
        QCOMPARE(resumed["success"], QJsonValue(true));
        // The indexes come back in ascending order, although chunk 2 was sent before chunk 0.
        QCOMPARE(resumed["existing_chunks"].toArray(), QJsonArray({0, 2}));
        QCOMPARE(resumed["existing_count"], QJsonValue(2));
        // One full chunk and the short one: 10,485,760 + 1,234 = 10,486,994 bytes. Counting two
        // full chunks would be wrong here.
        QCOMPARE(resumed["uploaded_bytes"].toDouble(), double(kChunk + 1234));
        QCOMPARE(resumed["total_chunks"], QJsonValue(3));
        // The progress goes by bytes, not by chunks: 10,486,994 of 20,972,754 is about 50.003
        // percent, where two chunks of three would be 66.7.
        QCOMPARE(resumed["progress_percent"].toDouble(), 100.0 * (kChunk + 1234) / upload.size());
        QCOMPARE(resumed["is_complete"], QJsonValue(false));
        QCOMPARE(resumed["resumable"], QJsonValue(true));

        QCOMPARE(sendChunk(upload, 1).status, 200);
        // A complete set of chunks is not yet a file. The probe only reports that nothing is
        // missing, and the client still has to ask for the assembly.
        QCOMPARE(form(upload.checkFields()).json()["is_complete"], QJsonValue(true));

        const Reply assembled = form(upload.assembleFields());
        QCOMPARE(assembled.status, 200);
        const QJsonObject file = assembled.json();
        QCOMPARE(file["file_id"].toString().toStdString(), upload.fileId);
        QCOMPARE(file["original_name"].toString().toStdString(), upload.name);
        QCOMPARE(file["file_size"].toDouble(), double(upload.size()));
        // The content is random, so the type can only come from the name's extension.
        QCOMPARE(file["mime_type"], QJsonValue("video/mp4"));
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(file["stored_name"].toString()).hasMatch());
        // Asking again (an answer lost on the way) gives the same file.
        QCOMPARE(form(upload.assembleFields()).json(), file);

        const std::string token = signIn();
        const QJsonObject transfer = createTransfer(token, upload.sessionId, {file});
        QCOMPARE(transfer["files_count"], QJsonValue(1));
        QCOMPARE(transfer["total_size"].toDouble(), double(upload.size()));
        // The download goes through the transfer's link without a token. Comparing the length
        // before the digest tells a cut-off file from one with wrong content.
        const std::string bytes = get(pathOf(transfer) + "/0").body;
        QCOMPARE(bytes.size(), upload.bytes.size());
        QCOMPARE(sha256(bytes), sha256(upload.bytes));
    }

    void chunkReSentReplacesTheOldOne()
    {
        Upload upload;
        upload.name = "notes.txt";
        upload.bytes = std::string(100, 'a');
        QCOMPARE(sendChunk(upload, 0).status, 200);
        // The object keeps its fingerprint, name and size, so the second send addresses the same
        // chunk with different content. The size must stay 100, or the chunk would count as part
        // of another file.
        upload.bytes = std::string(100, 'b');
        QCOMPARE(sendChunk(upload, 0).status, 200);
        const QJsonObject file = form(upload.assembleFields()).json();
        QCOMPARE(file["mime_type"], QJsonValue("text/plain"));
        const QJsonObject transfer = createTransfer(signIn(), upload.sessionId, {file});
        QCOMPARE(get(pathOf(transfer) + "/0").body, upload.bytes);
    }

    void emptyFileIsOneEmptyChunk()
    {
        // The default Upload has no bytes, counts one chunk and sends a file part of length zero.
        // The name data.bin gives no known type, so the record falls back to the general binary
        // one.
        Upload upload;
        QCOMPARE(sendChunk(upload, 0).status, 200);
        const QJsonObject file = form(upload.assembleFields()).json();
        QCOMPARE(file["file_size"], QJsonValue(0));
        QCOMPARE(file["mime_type"], QJsonValue("application/octet-stream"));
    }

    void concurrentChunksAndProbes()
    {
        Upload upload;
        upload.bytes = randomBytes(2 * kChunk + 10);
        // One slot per thread, with the vector at its full size before the first thread starts.
        // Each thread writes its own element, so no lock is needed: sends use slots 0 to 2 and
        // probes 3 to 5.
        std::vector<int> statuses(6, 0);
        std::vector<std::thread> senders;
        for (qint64 index = 0; index < 3; ++index) {
            senders.emplace_back(
                [&, index] { statuses[std::size_t(index)] = sendChunk(upload, index).status; });
            senders.emplace_back(
                [&, index] { statuses[std::size_t(3 + index)] = form(upload.checkFields()).status; });
        }
        // All threads are joined before the first check. A failing QCOMPARE returns from the
        // function, and destroying a thread that has not been joined would end the whole test
        // program.
        for (std::thread& sender : senders)
            sender.join();
        QCOMPARE(statuses, std::vector<int>(6, 200));
        const QJsonObject file = form(upload.assembleFields()).json();
        const QJsonObject transfer = createTransfer(signIn(), upload.sessionId, {file});
        QCOMPARE(sha256(get(pathOf(transfer) + "/0").body), sha256(upload.bytes));
    }

    void downloads()
    {
        Upload upload;
        // The name brings together what a header cannot carry as it is: a character of two UTF-8
        // bytes, quotes, a space and a line break. Sent unchanged, the line break would split the
        // header and the quote would end the filename early.
        upload.name = "na\xc3\xafve \"q\"\n.txt";
        upload.bytes = "text";
        const QJsonObject file = uploadWhole(upload);
        const QJsonObject transfer = createTransfer(signIn(), upload.sessionId, {file});
        const std::string link = pathOf(transfer) + "/0";

        auto http = client();
        // Read raw: this client version percent-decodes the header values it receives.
        const QByteArray head = rawExchange(
            "HEAD " + QByteArray::fromStdString(link) + " HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n");
        QVERIFY(head.startsWith("HTTP/1.1 200 "));
        // The plain filename has an underscore for each unsuitable byte, so the two bytes of the
        // accented letter become two underscores, and the last quote and the line break become two
        // more. The second form keeps the exact name, percent-encoded as UTF-8.
        QVERIFY(head.contains("\r\nContent-Disposition: attachment; filename=\"na__ve _q__.txt\"; "
                              "filename*=UTF-8''na%C3%AFve%20%22q%22%0A.txt\r\n"));
        QVERIFY(head.contains("\r\nX-Content-Type-Options: nosniff\r\n"));
        QVERIFY(head.contains("\r\nContent-Length: 4\r\n"));

        // A download is counted per GET (not HEAD); the transfer allows 100.
        for (int i = 0; i < 100; ++i)
            QCOMPARE(toReply(http->Get(link)).status, 200);
        // The 101st GET. The HEAD request above did not use up a download, or the loop would
        // already have failed at its last turn.
        const Reply refused = get(link);
        QCOMPARE(refused.status, 410);
        QVERIFY(refused.error().contains("download limit"));
        const Reply page = get(pathOf(transfer));
        QCOMPARE(page.status, 200); // the page still lists the files
        // The same name in the page is escaped for HTML, where a raw quote could end an attribute.
        QVERIFY(page.body.find("na\xc3\xafve &quot;q&quot;") != std::string::npos);
        // Signs in again with the default address, which reaches the same user and so the same
        // list. The count stays at 100: neither the HEAD nor the refused GET was added.
        QCOMPARE(get("/api/desktop/transfers.php?limit=1", signIn())
                     .json()["transfers"]
                     .toArray()[0]
                     .toObject()["download_count"],
                 QJsonValue(100));
        QCOMPARE(get(pathOf(transfer) + "/1").status, 410); // the limit is checked first
        QCOMPARE(get("/d/unknownslug/0").status, 404);
    }

    void geometryRefusals_data()
    {
        // Each row states one defect. An empty `field` leaves the form as the client would send
        // it; otherwise that field gets `value`. `sentBytes` is the real length of the file part,
        // and -1 means no file part. The rows that aim at a field keep a correct length of 5 bytes
        // for chunk 1.
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("sentBytes");
        QTest::addColumn<qint64>("index");
        // A two-chunk file: chunk 0 must hold exactly 10,485,760 bytes, chunk 1 the remaining 5.
        const qint64 twoChunks = kChunk + 5;
        QTest::newRow("first chunk one byte short") << twoChunks << ""
                                                    << "" << kChunk - 1 << qint64(0);
        QTest::newRow("last chunk too long") << twoChunks << ""
                                             << "" << qint64(6) << qint64(1);
        QTest::newRow("last chunk too short") << twoChunks << ""
                                              << "" << qint64(4) << qint64(1);
        // The file has chunks 0 and 1, so index 2 is the first one past the end.
        QTest::newRow("index past the end") << twoChunks << ""
                                            << "" << qint64(5) << qint64(2);
        QTest::newRow("negative index") << twoChunks << "chunk_index"
                                        << "-1" << qint64(5) << qint64(1);
        QTest::newRow("index not a number") << twoChunks << "chunk_index"
                                            << "1x" << qint64(5) << qint64(1);
        // A file of kChunk + 5 bytes has two chunks. The claimed three must be compared with the
        // size and not simply believed.
        QTest::newRow("total disagrees with size") << twoChunks << "total_chunks"
                                                   << "3" << qint64(5) << qint64(1);
        QTest::newRow("negative size") << twoChunks << "file_size"
                                       << "-5" << qint64(5) << qint64(1);
        // "5e3" starts with a digit and would pass a parser that stops at the first odd character,
        // as would "1x" above. The whole text has to be a number.
        QTest::newRow("size not a number") << twoChunks << "file_size"
                                           << "5e3" << qint64(5) << qint64(1);
        QTest::newRow("short fingerprint") << twoChunks << "file_fingerprint"
                                           << "abc" << qint64(5) << qint64(1);
        // 32 hex digits, so the length is right and the case alone is wrong.
        QTest::newRow("upper-case fingerprint")
            << twoChunks << "file_fingerprint"
            << "0123456789ABCDEF0123456789ABCDEF" << qint64(5) << qint64(1);
        QTest::newRow("no file part") << twoChunks << ""
                                      << "" << qint64(-1) << qint64(1);
    }
    void geometryRefusals()
    {
        QFETCH(qint64, fileSize);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(qint64, sentBytes);
        QFETCH(qint64, index);
        Upload upload;
        upload.bytes = std::string(std::size_t(fileSize), 'x');
        Fields fields = upload.uploadFields(index);
        if (!field.isEmpty())
            fields = with(fields, field.toStdString(), value.toStdString());
        // The file part is built from the row's length rather than by Upload::chunk, which would
        // always give the right length. The bound at zero keeps -1 from turning into a huge
        // unsigned size.
        const std::string bytes(std::size_t(std::max<qint64>(sentBytes, 0)), 'y');
        const Reply reply = form(fields, sentBytes < 0 ? nullptr : &bytes);
        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.error().isEmpty());
        // Nothing was stored.
        QCOMPARE(form(upload.checkFields()).json()["existing_count"], QJsonValue(0));
    }

    void assembleRefusesMissingChunks()
    {
        Upload upload;
        upload.bytes = std::string(std::size_t(kChunk + 10), 'z');
        // With nothing stored, both chunks are named. The error lists the missing indexes, so a
        // client can tell which ones to send again.
        Reply reply = form(upload.assembleFields());
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.error().contains("missing chunks 0, 1"));

        const std::string last(10, 'z');
        QCOMPARE(form(upload.uploadFields(1), &last).status, 200);
        reply = form(upload.assembleFields());
        QCOMPARE(reply.status, 400);
        // The full stop is part of the expected text: it ends the list right after 0, so "0, 1"
        // would not match and chunk 1 must count as present.
        QVERIFY(reply.error().contains("missing chunks 0."));
        // Assembling under a size that disagrees with the stored chunks finds none of them.
        reply = form(with(with(upload.assembleFields(), "file_size", "10"), "total_chunks", "1"));
        QCOMPARE(reply.status, 400);
    }

    void storedNamesNeverComeFromTheClient()
    {
        Upload upload;
        upload.name = "report.pdf";
        upload.bytes = "%PDF-1.4 tiny";
        const QJsonObject file = uploadWhole(upload);
        QCOMPARE(file["mime_type"], QJsonValue("application/pdf"));
        QVERIFY(!file["stored_name"].toString().contains("report"));
        const QDir files(m_service.dataDir() + "/files");
        // Exactly one file may lie in the directory, under the name the service drew. This also
        // shows that no chunk or temporary file is left beside the assembled one.
        QCOMPARE(files.entryList(QDir::Files), QStringList{file["stored_name"].toString()});
    }

    void createListAndRevoke()
    {
        const std::string token = signIn();
        Upload first;
        first.name = "a.txt";
        first.bytes = "first file";
        // The copy keeps the session id, because both files are to go into one transfer. It needs
        // its own fingerprint and file id, or the service would take its chunk for that of the
        // first file.
        Upload second = first;
        second.name = "b.png";
        second.fingerprint = newFingerprint();
        second.fileId = "f1_ABCDEF12";
        second.bytes = "\x89PNG\r\n\x1a\n....";
        const QJsonObject fileA = uploadWhole(first);
        const QJsonObject fileB = uploadWhole(second);
        QCOMPARE(fileB["mime_type"], QJsonValue("image/png"));

        const QJsonObject older = createTransfer(token, first.sessionId, {fileA, fileB}, 3, "Two files");
        QCOMPARE(older["title"], QJsonValue("Two files"));
        QCOMPARE(older["files_count"], QJsonValue(2));
        // 10 bytes and 12 bytes, read as an int, which is wide enough for such small files.
        QCOMPARE(older["total_size"].toInt(), int(first.bytes.size() + second.bytes.size()));
        QCOMPARE(older["download_count"], QJsonValue(0));
        QCOMPARE(older["retention_days"], QJsonValue(3));
        QCOMPARE(older["status"], QJsonValue("active"));
        QCOMPARE(older["is_expired"], QJsonValue(false));
        const QString slug = older["slug"].toString();
        QCOMPARE(older["download_url"].toString(), m_service.baseUrl().toString() + "/d/" + slug);
        const QDateTime created = QDateTime::fromString(older["created_at"].toString(), Qt::ISODate);
        QVERIFY(created.isValid());
        // The expiry is exactly three days after the creation, as the request asked, and both
        // times can be read as ISO dates.
        QCOMPARE(QDateTime::fromString(older["expires_at"].toString(), Qt::ISODate), created.addDays(3));

        // Files in the order given, each with its original name.
        QCOMPARE(get(pathOf(older) + "/1").body, second.bytes);
        const Reply page = get(pathOf(older));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.find("a.txt") < page.body.find("b.png"));

        // A stored name is used once, and only under its own session.
        QVERIFY(createTransfer(token, first.sessionId, {fileA}).isEmpty());
        // Same name and content as the first file, but with its own fingerprint and session, so it
        // is stored as a separate file.
        Upload third = first;
        third.fingerprint = newFingerprint();
        third.sessionId = "another-session";
        const QJsonObject fileC = uploadWhole(third);
        // Posted directly because createTransfer hides the status. The file exists and is unused,
        // but it belongs to another session than the one named in the request.
        QCOMPARE(post("/api/desktop/create_transfer.php",
                      {{"session_id", QString::fromStdString(first.sessionId)},
                       {"files", QJsonArray{fileC}},
                       {"retention_days", 7},
                       {"send_email_receipt", false}},
                      token)
                     .status,
                 400);
        // The file refused a moment ago is accepted under its own session, so the refusal did not
        // use it up. Without a title the transfer takes the name of its file.
        const QJsonObject newer = createTransfer(token, third.sessionId, {fileC});
        QCOMPARE(newer["title"], QJsonValue("a.txt"));

        Reply list = get("/api/desktop/transfers.php?limit=5", token);
        QCOMPARE(list.status, 200);
        const QJsonArray transfers = list.json()["transfers"].toArray();
        QCOMPARE(transfers.size(), 2);
        QCOMPARE(transfers[0].toObject(), newer); // newest first
        // Compared by id alone, because the record has changed since its creation: the download
        // above raised the count from 0 to 1.
        QCOMPARE(transfers[1].toObject()["id"], older["id"]);
        QCOMPARE(transfers[1].toObject()["download_count"], QJsonValue(1));
        QCOMPARE(get("/api/desktop/transfers.php?limit=1", token).json()["transfers"].toArray().size(), 1);

        // Another user neither sees nor revokes them.
        const std::string stranger = signIn("stranger@example.com");
        QCOMPARE(get("/api/desktop/transfers.php?limit=5", stranger).json()["transfers"].toArray().size(), 0);
        // A stranger gets the same 404 as for an id that does not exist, so the answer does not
        // reveal that the transfer is there.
        QCOMPARE(post("/api/transfers/revoke.php", {{"transfer_id", older["id"]}}, stranger).status, 404);

        QCOMPARE(post("/api/transfers/revoke.php", {{"transfer_id", older["id"]}}, token).status, 200);
        // A revoked transfer disappears from the owner's list, unlike an expired one, which stays
        // listed. Its page and files answer 410, and the user's other transfer goes on working.
        list = get("/api/desktop/transfers.php?limit=5", token);
        QCOMPARE(list.json()["transfers"].toArray().size(), 1);
        QCOMPARE(list.json()["transfers"].toArray()[0].toObject()["id"], newer["id"]);
        QCOMPARE(get(pathOf(older) + "/0").status, 410);
        QCOMPARE(get(pathOf(older)).status, 410);
        QCOMPARE(get(pathOf(newer) + "/0").status, 200);
    }

    // A creation whose answer was lost comes again: the service answers the transfer it made and makes no
    // second one. Anything short of the same creation that names taken files is still refused.
    void repeatedCreationAnswersTheSameTransfer()
    {
        const std::string token = signIn();
        Upload first;
        first.name = "a.txt";
        first.bytes = "first file";
        Upload second = first;
        second.name = "b.txt";
        second.fingerprint = newFingerprint();
        second.fileId = "f1_ABCDEF12";
        second.bytes = "second file";
        const QJsonObject fileA = uploadWhole(first);
        const QJsonObject fileB = uploadWhole(second);
        // Builds the same request for different file lists, so that the refusals below differ from
        // the first creation in one point only. It asks for a receipt, since the test counts the
        // receipts.
        auto creation = [&](const QJsonArray& files) {
            return object({{"session_id", QString::fromStdString(first.sessionId)},
                           {"files", files},
                           {"title", "Both"},
                           {"retention_days", 7},
                           {"send_email_receipt", true}});
        };
        const std::string create = "/api/desktop/create_transfer.php";
        // The service handles the request in full and then closes the connection without
        // answering. The transfer thus exists although the client sees status 0, which is the case
        // a client cannot tell from a request that never arrived.
        QVERIFY(m_service.addFault({{"path", QString::fromStdString(create)}, {"drop_reply", true}}));

        QCOMPARE(post(create, creation({fileA, fileB}), token).status, 0);
        const Reply again = post(create, creation({fileA, fileB}), token);
        QCOMPARE(again.status, 200);
        const QJsonObject transfer = again.json()["transfer"].toObject();
        QCOMPARE(transfer["title"], QJsonValue("Both"));
        QCOMPARE(transfer["files_count"], QJsonValue(2));
        // Repeating it a third time gives the same record again, so the repeat does not depend on
        // the answer having been lost.
        QCOMPARE(post(create, creation({fileA, fileB}), token).json()["transfer"].toObject(), transfer);
        const QJsonArray transfers =
            get("/api/desktop/transfers.php?limit=5", token).json()["transfers"].toArray();
        QCOMPARE(transfers.size(), 1);
        QCOMPARE(transfers[0].toObject()["id"], transfer["id"]);
        // One transfer, one receipt.
        QCOMPARE(m_service.output().count(transfer["download_url"].toString()), 1);

        // One file of the two, the same two in reverse order, and the same list from another user:
        // each differs from the original creation, and its files are taken, so each is refused.
        QCOMPARE(post(create, creation({fileA}), token).status, 400);
        QCOMPARE(post(create, creation({fileB, fileA}), token).status, 400);
        QCOMPARE(post(create, creation({fileA, fileB}), signIn("stranger@example.com")).status, 400);
        QCOMPARE(post("/api/transfers/revoke.php", {{"transfer_id", transfer["id"]}}, token).status, 200);
        // After the revocation the identical request no longer gets the old transfer back, and its
        // files do not become free for a new one.
        QCOMPARE(post(create, creation({fileA, fileB}), token).status, 400);
    }

    void planLimits()
    {
        const std::string token = signIn("plan@example.com");
        Upload upload;
        upload.bytes = std::string(2000, 'p');
        const QJsonObject file = uploadWhole(upload);
        // The new user has the free plan, so 15 days are too many. Neither this refusal nor the
        // next one takes the file, which is why the same file can still be used at the end of the
        // test.
        QVERIFY(createTransfer(token, upload.sessionId, {file}, 15).isEmpty()); // free plan: up to 10 days

        // Lowers the limit to 1,000 bytes for a file of 2,000. The file is already assembled, so
        // the limit has to be checked when the transfer is created.
        QCOMPARE(
            m_service.postJson("/__dev/user", {{"email", "plan@example.com"}, {"max_file_size_bytes", 1000}})
                .value("success"),
            QJsonValue(true));
        QVERIFY(createTransfer(token, upload.sessionId, {file}, 7).isEmpty()); // larger than the plan allows

        QCOMPARE(m_service
                     .postJson("/__dev/user", {{"email", "plan@example.com"},
                                               {"plan", "Business"},
                                               {"max_file_size_bytes", 5000},
                                               {"points_balance", 12},
                                               {"default_retention_days", 30}})
                     .value("success"),
                 QJsonValue(true));
        // The session from before the change shows the new plan at once, so the user's data is
        // looked up for each request and not fixed at sign-in.
        const QJsonObject user = get("/api/desktop/me.php", token).json()["user"].toObject();
        QCOMPARE(user["plan"], QJsonValue("Business"));
        QCOMPARE(user["points_balance"], QJsonValue(12));
        QCOMPARE(user["default_retention_days"], QJsonValue(30));
        QCOMPARE(createTransfer(token, upload.sessionId, {file}, 15)["retention_days"], QJsonValue(15));
    }

    void expireHookEndsTheRetention()
    {
        const std::string token = signIn("expire@example.com");
        Upload upload;
        upload.bytes = "expiring";
        const QJsonObject transfer = createTransfer(token, upload.sessionId, {uploadWhole(upload)});
        QCOMPARE(transfer["is_expired"], QJsonValue(false));

        QCOMPARE(m_service.postJson("/__dev/expire", {{"id", transfer["id"]}}).value("success"),
                 QJsonValue(true));
        // An expired transfer stays in the list and is marked there, while its download link
        // answers 410.
        const QJsonObject listed =
            get("/api/desktop/transfers.php?limit=5", token).json()["transfers"].toArray()[0].toObject();
        QCOMPARE(listed["id"], transfer["id"]);
        QCOMPARE(listed["is_expired"], QJsonValue(true));
        QCOMPARE(listed["status"], QJsonValue("expired"));
        QCOMPARE(get(pathOf(transfer) + "/0").status, 410);

        // The store was reset before this test, so such a high id cannot exist. The hook has to
        // report it instead of claiming success.
        QCOMPARE(m_service.postJson("/__dev/expire", {{"id", 999999}}).value("error"),
                 QJsonValue("Transfer not found."));
    }

    void pagesAndBrandPortal()
    {
        for (const std::string path : {"/", "/account/"}) {
            const Reply page = get(path);
            QCOMPARE(page.status, 200);
            // Searching backwards from position 0 can match at the start alone, so this tests that
            // the page begins with the doctype.
            QVERIFY(page.body.rfind("<!doctype html>", 0) == 0);
        }
        // The address is unknown until a user has a portal with this slug. The same path answers
        // 200 a few lines below.
        QCOMPARE(get("/acme").status, 404);
        const QJsonObject portal = {
            {"slug", "acme"}, {"company_name", "Acme <&> Co"}, {"brand_color", "#123456"}};
        QCOMPARE(m_service.postJson("/__dev/user", {{"email", "brand@example.com"}, {"brand_portal", portal}})
                     .value("success"),
                 QJsonValue(true));
        const Reply page = get("/acme");
        QCOMPARE(page.status, 200);
        // The company name contains all three characters that HTML reserves in text. The page must
        // carry them escaped, while the JSON of me.php further down returns the name unchanged.
        QVERIFY(page.body.find("Acme &lt;&amp;&gt; Co") != std::string::npos);
        QVERIFY(page.body.find("#123456") != std::string::npos);

        // Signing in with the address that the dev hook set up finds that user and the portal, and
        // does not make a new user in its place.
        const QJsonObject user =
            get("/api/desktop/me.php", signIn("brand@example.com")).json()["user"].toObject();
        const QJsonObject summary = user["brand_portal"].toObject();
        QCOMPARE(summary["slug"], QJsonValue("acme"));
        QCOMPARE(summary["company_name"], QJsonValue("Acme <&> Co"));
        QVERIFY(summary["id"].isDouble());

        // Slugs that would hide the service's own pages, and colours that are not colours, are refused.
        QVERIFY(!m_service
                     .postJson("/__dev/user", {{"email", "x@example.com"},
                                               {"brand_portal", QJsonObject{{"slug", "api"},
                                                                            {"company_name", "X"},
                                                                            {"brand_color", "#fff"}}}})
                     .value("success")
                     .toBool());
        // The colour is written into the page, so text that closes the style element could add
        // markup of its own. A value of this kind must be refused when it is set.
        QVERIFY(
            !m_service
                 .postJson("/__dev/user", {{"email", "x@example.com"},
                                           {"brand_portal", QJsonObject{{"slug", "x"},
                                                                        {"company_name", "X"},
                                                                        {"brand_color", "red;}</style>"}}}})
                 .value("success")
                 .toBool());
    }

    void requestLogShowsWhatWasSent()
    {
        Upload upload;
        upload.name = "quote\".txt";
        upload.bytes = "12345";
        QCOMPARE(sendChunk(upload, 0).status, 200);
        // Sent without a token, so it is refused with 401. The log has to record refused requests
        // as well as successful ones.
        QCOMPARE(toReply(client()->Get("/api/desktop/transfers.php?limit=5", {{"X-Probe", "a%41b "}})).status,
                 401);
        m_service.getJson("/__dev/code?email=nobody@example.com");

        const QJsonArray requests = m_service.requests();
        QCOMPARE(requests.size(), 2); // the dev hook itself is not recorded
        const QJsonObject chunk = requests[0].toObject();
        QCOMPARE(chunk["method"], QJsonValue("POST"));
        QCOMPARE(chunk["path"].toString().toStdString(), kUploadPath);
        QCOMPARE(chunk["status"], QJsonValue(200));
        const QJsonObject headers = chunk["headers"].toObject();
        QCOMPARE(headers["user-agent"], QJsonValue("Corvex-macOS/1.0"));
        QVERIFY(
            headers["content-type"].toString().startsWith("multipart/form-data; boundary=----CorvexChunk"));
        const QJsonObject fields = chunk["fields"].toObject();
        QCOMPARE(fields["action"], QJsonValue("upload"));
        QCOMPARE(fields["chunk_index"], QJsonValue("0"));
        QCOMPARE(fields["file_name"], QJsonValue("quote\".txt"));
        // The log describes the file part by its name, type and size, here 5 bytes, and leaves out
        // the content. The text fields appear with their values.
        QCOMPARE(fields["file"].toObject(),
                 QJsonObject(
                     {{"filename", "file.bin"}, {"content_type", "application/octet-stream"}, {"size", 5}}));

        const QJsonObject list = requests[1].toObject();
        QCOMPARE(list["query"], QJsonValue("limit=5"));
        QCOMPARE(list["headers"].toObject()["x-probe"], QJsonValue("a%41b")); // as sent, not decoded
        QCOMPARE(list["status"], QJsonValue(401));
    }

    void faults_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("expectedStatus"); // 0: no answer
        QTest::addColumn<int>("loggedStatus");
        QTest::addColumn<int>("faultyRequests"); // how many requests in a row the fault hits
        // Presets the path and the action, so a row lists just what is special about it. Without a
        // chunk index the fault hits any chunk that is uploaded, but not the probes.
        auto fault = [](std::initializer_list<QPair<QString, QJsonValue>> members) {
            QJsonObject result = {{"path", "/api/upload_chunk.php"}, {"action", "upload"}};
            for (const auto& [key, value] : members)
                result.insert(key, value);
            return result;
        };
        QTest::newRow("status") << fault({{"chunk_index", 1},
                                          {"status", 503},
                                          {"body", "{\"error\":\"busy\"}"}})
                                << 503 << 503 << 1;
        QTest::newRow("status twice") << fault({{"status", 500}, {"count", 2}}) << 500 << 500 << 2;
        // The limit lies far below the 100,000 bytes of the chunk, so the connection breaks while
        // the body is still being sent. The incomplete chunk must not be stored.
        QTest::newRow("close after some bytes") << fault({{"close_after_bytes", 2000}}) << 0 << 0 << 1;
        QTest::newRow("close after the headers") << fault({{"close_after_bytes", 0}}) << 0 << 0 << 1;
        QTest::newRow("stall") << fault({{"stall", true}}) << 0 << 0 << 1;
        // Without an answer to send, the log records status 0. The row below differs in this:
        // there the answer is ready and logged, but kept back.
        QTest::newRow("drop the reply") << fault({{"drop_reply", true}}) << 0 << 0 << 1;
        // The chunk is stored, and the log says so, while the client still waits for the answer.
        QTest::newRow("hold the reply") << fault({{"hold_reply", true}}) << 0 << 200 << 1;
        QTest::newRow("delay, then the real answer") << fault({{"delay_ms", 300}}) << 200 << 200 << 1;
        QTest::newRow("delay, then a status")
            << fault({{"delay_ms", 300}, {"status", 502}}) << 502 << 502 << 1;
    }
    void faults()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, expectedStatus);
        QFETCH(int, loggedStatus);
        QFETCH(int, faultyRequests);
        // The fault is set before anything is sent, so the probe and chunk 0 below also prove that
        // it picks out its requests correctly.
        QVERIFY(m_service.addFault(fault));
        Upload upload;
        upload.bytes = randomBytes(kChunk + 100000); // the faulty requests carry chunk 1, of 100,000 bytes

        // A probe, and a chunk the fault does not name, pass untouched.
        QCOMPARE(form(upload.checkFields()).status, 200);
        // Only the row that names an index can send chunk 0 first. In the other rows this upload
        // would match the fault and use it up before the request it is meant for.
        if (fault.contains("chunk_index"))
            QCOMPARE(sendChunk(upload, 0).status, 200);

        const std::string bytes = upload.chunk(1);
        for (int i = 0; i < faultyRequests; ++i) {
            QElapsedTimer timer;
            timer.start();
            // With 2 seconds to wait, the stalled and held requests end as status 0 soon, while
            // the delays of 300 ms leave ample time for the real answer.
            const Reply reply = form(upload.uploadFields(1), &bytes, /*readTimeoutSeconds=*/2);
            QCOMPARE(reply.status, expectedStatus);
            // Allows 20 ms less than the delay, because the two processes measure time separately
            // and with limited precision.
            if (fault.contains("delay_ms"))
                QVERIFY(timer.elapsed() >= fault["delay_ms"].toInt() - 20);
            if (fault.contains("body"))
                QCOMPARE(QByteArray::fromStdString(reply.body), fault["body"].toString().toUtf8());
        }
        // Used up: the same request now gets the real answer, and the log shows what each one got.
        QCOMPARE(form(upload.uploadFields(1), &bytes).status, 200);
        const QJsonArray requests = m_service.requests();
        // The last entry is the good request, so the one before it is the last that the fault hit.
        // Counting from the end works whether the fault hit one request or two.
        const QJsonObject faulty = requests[requests.size() - 2].toObject();
        QCOMPARE(faulty["status"], QJsonValue(loggedStatus));
        QCOMPARE(faulty["fields"].toObject()["chunk_index"], QJsonValue("1"));
        QCOMPARE(requests.last().toObject()["status"], QJsonValue(200));
        // Only the last good copy counts: the probe sees chunk 1 whole.
        QVERIFY(form(upload.checkFields()).json()["existing_chunks"].toArray().contains(1));
    }

    void pathFaultHitsGetRequests()
    {
        // The fault names neither an action nor an index, so the path alone decides. It has no
        // count either and hits a single request: the second one gets the real answer, which is
        // 401 without a token.
        QVERIFY(m_service.addFault({{"path", "/api/desktop/me.php"}, {"close_after_bytes", 0}}));
        QCOMPARE(get("/api/desktop/me.php").status, 0);
        QCOMPARE(get("/api/desktop/me.php").status, 401);
    }

    void stalledRequestDoesNotHoldUpTheStop()
    {
        // Uses a service of its own, since the test has to stop it and the shared one must keep
        // running for the tests that follow.
        LocalService service;
        QVERIFY(service.start());
        QVERIFY(service.addFault({{"path", "/api/desktop/me.php"}, {"stall", true}}));
        // The stalled request is left hanging in a socket the test keeps open.
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", service.baseUrl().port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /api/desktop/me.php HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(socket.waitForBytesWritten(5000));
        // Waits until the log shows the request. Stopping earlier could end the service before it
        // had read the request, and the test would then not cover a stalled one.
        QTRY_COMPARE(service.requests().size(), 1);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(service.stop());
        // The stall has no end of its own, so the stop has to interrupt it. Waiting for the
        // request to finish would run past this limit.
        QVERIFY(timer.elapsed() < 5000);
        // The interrupted request must not get an HTTP answer. Silence passes, and so does a plain
        // close of the connection.
        QVERIFY(!socket.waitForReadyRead(100) || !socket.readAll().contains("HTTP/1.1"));
    }

    void badFaultsAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        // A fault needs a path that starts with a slash and an effect. A delay may go together
        // with a status, as the faults test shows, but two effects that decide the outcome may
        // not.
        QTest::newRow("no path") << QJsonObject{{"status", 500}};
        QTest::newRow("relative path") << QJsonObject{{"path", "api"}, {"status", 500}};
        QTest::newRow("no effect") << QJsonObject{{"path", "/"}};
        QTest::newRow("two effects") << QJsonObject{{"path", "/"}, {"status", 500}, {"stall", true}};
        QTest::newRow("drop with a status")
            << QJsonObject{{"path", "/"}, {"status", 500}, {"drop_reply", true}};
        QTest::newRow("drop as text") << QJsonObject{{"path", "/"}, {"drop_reply", "yes"}};
        QTest::newRow("hold and drop")
            << QJsonObject{{"path", "/"}, {"hold_reply", true}, {"drop_reply", true}};
        QTest::newRow("status as text") << QJsonObject{{"path", "/"}, {"status", "500"}};
        QTest::newRow("status out of range") << QJsonObject{{"path", "/"}, {"status", 42}};
        QTest::newRow("index as text") << QJsonObject{{"path", "/"}, {"chunk_index", "1"}, {"status", 500}};
        QTest::newRow("zero count") << QJsonObject{{"path", "/"}, {"count", 0}, {"status", 500}};
        // A misspelled member is refused instead of ignored. Otherwise a test could believe it had
        // set a condition that the service never saw.
        QTest::newRow("unknown member") << QJsonObject{{"path", "/"}, {"status", 500}, {"stauts", 1}};
    }
    void badFaultsAreRefused()
    {
        QFETCH(QJsonObject, fault);
        const Reply reply = post("/__dev/faults", {{"faults", QJsonArray{fault}}});
        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.error().isEmpty());
        // Most rows name the path "/", so if the service had kept such a fault in spite of its
        // 400, this request would run into it.
        QCOMPARE(get("/").status, 200);
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");

        const QString json = "application/json";
        const QString boundary = "XyZ";
        const QString multipart = "multipart/form-data; boundary=" + boundary;
        Upload upload;
        upload.bytes = "abc";
        const std::string chunk = upload.bytes;
        auto uploadForm = [&](const Fields& fields, const std::string* file = nullptr) {
            return QByteArray::fromStdString(formBody(boundary.toStdString(), fields, file));
        };
        // A complete upload of a three-byte file, from which rows take their one defect. The first
        // row cuts off the last 9 bytes, which are the closing line: two hyphens, XyZ, two hyphens
        // and the line break.
        const QByteArray valid = uploadForm(upload.uploadFields(0), &chunk);

        // Malformed multipart.
        QTest::newRow("no closing boundary")
            << "POST"
            << "/api/upload_chunk.php" << multipart << valid.left(valid.size() - 9) << false << 400;
        QTest::newRow("garbage after boundary")
            << "POST"
            << "/api/upload_chunk.php" << multipart << QByteArray("--XyZ garbage\r\n\r\n--XyZ--\r\n") << false
            << 400;
        QTest::newRow("no boundary at all")
            << "POST"
            << "/api/upload_chunk.php" << multipart << QByteArray("just bytes") << false << 400;
        // The body is valid, but nothing tells the service where its parts begin. It must not
        // guess the boundary from the body.
        QTest::newRow("boundary parameter missing") << "POST"
                                                    << "/api/upload_chunk.php"
                                                    << "multipart/form-data" << valid << false << 400;
        QTest::newRow("part without a name")
            << "POST"
            << "/api/upload_chunk.php" << multipart
            << QByteArray("--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--\r\n") << false << 400;
        QTest::newRow("part header line without colon")
            << "POST"
            << "/api/upload_chunk.php" << multipart << QByteArray("--XyZ\r\nnonsense\r\n\r\nx\r\n--XyZ--\r\n")
            << false << 400;
        // The header block goes on for more than 20,000 bytes and never ends. The parser has to
        // give up at some limit of its own instead of collecting further.
        QTest::newRow("endless part headers")
            << "POST"
            << "/api/upload_chunk.php" << multipart
            << ("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX: " + QByteArray(20000, 'h'))
            << false << 400;
        QTest::newRow("duplicate field")
            << "POST"
            << "/api/upload_chunk.php" << multipart
            << uploadForm(Fields{{"action", "check"}, {"action", "upload"}}) << false << 400;
        // uploadFields has no field called "file", so with() appends it as a text part. The file
        // part then brings the same name a second time.
        QTest::newRow("two file parts")
            << "POST"
            << "/api/upload_chunk.php" << multipart
            << uploadForm(with(upload.uploadFields(0), "file", "second file"), &chunk) << false << 400;
        QTest::newRow("JSON instead of a form")
            << "POST"
            << "/api/upload_chunk.php" << json << QByteArray("{\"action\":\"check\"}") << false << 400;
        // Fields the chunk endpoint refuses.
        QTest::newRow("unknown action")
            << "POST"
            << "/api/upload_chunk.php" << multipart
            << uploadForm(with(upload.checkFields(), "action", "delete")) << false << 400;
        QTest::newRow("no action") << "POST"
                                   << "/api/upload_chunk.php" << multipart
                                   << uploadForm(Fields{{"file_name", "a"}}) << false << 400;
        QTest::newRow("huge field") << "POST"
                                    << "/api/upload_chunk.php" << multipart
                                    << uploadForm(
                                           with(upload.checkFields(), "file_name", std::string(5000, 'n')))
                                    << false << 400;
        // A lone byte E9 is an accented letter in Latin-1 but an incomplete sequence in UTF-8.
        QTest::newRow("non-UTF-8 name")
            << "POST"
            << "/api/upload_chunk.php" << multipart
            << uploadForm(with(upload.checkFields(), "file_name", "caf\xe9.txt")) << false << 400;
        // C0 AF is a two-byte spelling of the slash, whose proper form is the single byte 2F. A
        // decoder that accepted it would let a path separator past the checks on names.
        QTest::newRow("overlong UTF-8 name")
            << "POST"
            << "/api/upload_chunk.php" << multipart
            << uploadForm(with(upload.checkFields(), "file_name", "\xc0\xaf.txt")) << false << 400;
        for (const std::string name : {"../../etc/passwd", "dir/file.txt", "..", ".", "/abs"}) {
            QTest::addRow("path in name %s", name.c_str())
                << "POST"
                << "/api/upload_chunk.php" << multipart
                << uploadForm(with(upload.uploadFields(0), "file_name", name), &chunk) << false << 400;
        }
        QTest::newRow("empty session id")
            << "POST"
            << "/api/upload_chunk.php" << multipart
            << uploadForm(with(upload.uploadFields(0), "session_id", ""), &chunk) << false << 400;
        // JSON of the wrong shape or types.
        const QString sendOtp = "/api/desktop/auth_send_otp.php";
        const QString verify = "/api/desktop/auth_verify_otp.php";
        const QString create = "/api/desktop/create_transfer.php";
        const QString revoke = "/api/transfers/revoke.php";
        QTest::newRow("email as number")
            << "POST" << sendOtp << json << QByteArray("{\"email\":5}") << false << 400;
        QTest::newRow("email missing") << "POST" << sendOtp << json << QByteArray("{}") << false << 400;
        QTest::newRow("email not an address")
            << "POST" << sendOtp << json << QByteArray("{\"email\":\"a b@c\"}") << false << 400;
        QTest::newRow("email with bad UTF-8")
            << "POST" << sendOtp << json << QByteArray("{\"email\":\"\xff@example.com\"}") << false << 400;
        QTest::newRow("code as number")
            << "POST" << verify << json << QByteArray("{\"email\":\"a@b.c\",\"code\":123456}") << false
            << 400;
        QTest::newRow("body an array")
            << "POST" << sendOtp << json << QByteArray("[\"a@b.c\"]") << false << 400;
        QTest::newRow("body not JSON")
            << "POST" << sendOtp << json << QByteArray("{\"email\":") << false << 400;
        QTest::newRow("form-encoded body") << "POST" << sendOtp << "application/x-www-form-urlencoded"
                                           << QByteArray("email=a%40b.c") << false << 400;
        // 100,000 open brackets. A parser that calls itself for each level could run out of stack,
        // so the depth has to be limited.
        QTest::newRow("deeply nested")
            << "POST" << sendOtp << json << QByteArray(100000, '[') << false << 400;
        QTest::newRow("transfer id as text")
            << "POST" << revoke << json << QByteArray("{\"transfer_id\":\"1\"}") << true << 400;
        QTest::newRow("transfer id fractional")
            << "POST" << revoke << json << QByteArray("{\"transfer_id\":1.5}") << true << 400;
        // The request is well formed and the user signed in, so the answer is 404 and not 400:
        // there is simply no such transfer after the reset.
        QTest::newRow("unknown transfer")
            << "POST" << revoke << json << QByteArray("{\"transfer_id\":999}") << true << 404;
        // Well formed, but no upload ever produced the stored name "x". The last row of this group
        // sends the list with everything else correct, so that the name alone causes its refusal.
        const QByteArray files =
            "\"files\":[{\"stored_name\":\"x\",\"original_name\":\"a\",\"mime_type\":\"t\"}]";
        QTest::newRow("retention as text")
            << "POST" << create << json
            << "{\"session_id\":\"s\"," + files + ",\"retention_days\":\"7\",\"send_email_receipt\":false}"
            << true << 400;
        QTest::newRow("receipt as number")
            << "POST" << create << json
            << "{\"session_id\":\"s\"," + files + ",\"retention_days\":7,\"send_email_receipt\":1}" << true
            << 400;
        QTest::newRow("title null")
            << "POST" << create << json
            << "{\"session_id\":\"s\"," + files +
                   ",\"retention_days\":7,\"send_email_receipt\":false,\"title\":null}"
            << true << 400;
        QTest::newRow("files an object")
            << "POST" << create << json
            << QByteArray(
                   "{\"session_id\":\"s\",\"files\":{},\"retention_days\":7,\"send_email_receipt\":false}")
            << true << 400;
        QTest::newRow("files empty")
            << "POST" << create << json
            << QByteArray(
                   "{\"session_id\":\"s\",\"files\":[],\"retention_days\":7,\"send_email_receipt\":false}")
            << true << 400;
        QTest::newRow("stored name as number")
            << "POST" << create << json
            << QByteArray("{\"session_id\":\"s\",\"files\":[{\"stored_name\":1,\"original_name\":\"a\","
                          "\"mime_type\":"
                          "\"t\"}],\"retention_days\":7,\"send_email_receipt\":false}")
            << true << 400;
        QTest::newRow("stored name never assembled")
            << "POST" << create << json
            << "{\"session_id\":\"s\"," + files + ",\"retention_days\":7,\"send_email_receipt\":false}"
            << true << 400;
        // Query, path and method.
        QTest::newRow("limit not a number") << "GET"
                                            << "/api/desktop/transfers.php?limit=five"
                                            << "" << QByteArray() << true << 400;
        QTest::newRow("limit zero") << "GET"
                                    << "/api/desktop/transfers.php?limit=0"
                                    << "" << QByteArray() << true << 400;
        QTest::newRow("unknown path") << "GET"
                                      << "/api/nothing.php"
                                      << "" << QByteArray() << false << 404;
        QTest::newRow("dotted path") << "GET"
                                     << "/d/../../etc/passwd"
                                     << "" << QByteArray() << false << 404;
        QTest::newRow("download index not a number") << "GET"
                                                     << "/d/abc/x"
                                                     << "" << QByteArray() << false << 404;
        // A known path with the wrong method gives 405, whereas an unknown path gives 404. The
        // method is judged before the session too, since the POST to me.php below carries no
        // token.
        QTest::newRow("GET of a POST call") << "GET" << sendOtp << "" << QByteArray() << false << 405;
        QTest::newRow("POST of a GET call")
            << "POST"
            << "/api/desktop/me.php" << json << QByteArray("{}") << false << 405;
        QTest::newRow("PUT") << "PUT" << sendOtp << json << QByteArray("{}") << false << 405;
        // 2 << 20 is 2,097,152 bytes of address. JSON bodies have a far lower limit than the chunk
        // endpoint, which must take more than 10 MiB.
        QTest::newRow("JSON body too large")
            << "POST" << sendOtp << json << "{\"email\":\"" + QByteArray(2 << 20, 'a') + "\"}" << false
            << 413;
    }
    void badInput()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        // Signs in only for the rows that need it, so the others also show that their refusal does
        // not depend on a session.
        const httplib::Headers headers = tokenHeaders(signedIn ? signIn() : std::string());
        auto http = client();
        const std::string target = path.toStdString();
        const std::string content = body.toStdString();
        // A GET row ignores the body and content type columns. Any method other than GET and POST
        // is sent as PUT.
        httplib::Result result = method == "GET" ? http->Get(target, headers)
                                 : method == "POST"
                                     ? http->Post(target, headers, content, contentType.toStdString())
                                     : http->Put(target, headers, content, contentType.toStdString());
        const Reply reply = toReply(result);
        QCOMPARE(reply.status, status);
        // Prints the raw body on failure, because error() is empty for an answer that is not the
        // service's JSON.
        QVERIFY2(!reply.error().isEmpty(), reply.body.c_str());
        // Still serving.
        QCOMPARE(get("/").status, 200);
    }

    // Requests that an HTTP client library would not send, written byte by byte. Each must still
    // get an error in the service's JSON form, even where the HTTP layer refuses it before any
    // endpoint is chosen.
    void badRawRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("garbage request line") << QByteArray("HELLO\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("PUT without a body")
            << QByteArray("PUT /api/desktop/me.php HTTP/1.1\r\nHost: x\r\n\r\n")
            << QByteArray("HTTP/1.1 405");
        QTest::newRow("POST without a body")
            << QByteArray("POST /api/desktop/auth_send_otp.php HTTP/1.1\r\nHost: x\r\n\r\n")
            << QByteArray("HTTP/1.1 400");
        // This path is long but acceptable, so it is looked up and not found. The next one, with
        // 4,000 letters, is over the limit and gets 414; the limit lies between the two.
        QTest::newRow("long path") << "GET /" + QByteArray(2000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"
                                   << QByteArray("HTTP/1.1 404");
        QTest::newRow("path too long") << "GET /" + QByteArray(4000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"
                                       << QByteArray("HTTP/1.1 414");
        // Announces 50,000,000 bytes and sends none. The service has to refuse on the declared
        // length alone; if it waited for the body, no answer would come.
        QTest::newRow("declared body too large")
            << QByteArray(
                   "POST /api/upload_chunk.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                   "boundary=a\r\nContent-Length: 50000000\r\n\r\n")
            << QByteArray("HTTP/1.1 413");
        // No length is declared here, so the service has to count while it reads. The chunk size
        // is written in hex: 3 << 20 is 3,145,728, or 300000.
        QTest::newRow("chunked body too large")
            << "POST /api/desktop/auth_send_otp.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
               "chunked\r\n\r\n" +
                   QByteArray::number(3 << 20, 16) + "\r\n" + QByteArray(3 << 20, 'a') + "\r\n0\r\n\r\n"
            << QByteArray("HTTP/1.1 413");
    }
    void badRawRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        // Reads up to the blank line after the headers and the opening brace of the body, so that
        // the JSON has begun to arrive when the answer is checked.
        const QByteArray answer = rawExchange(request, "\r\n\r\n{");
        QVERIFY2(answer.startsWith(statusLine), answer.left(200).constData());
        QVERIFY(answer.contains("{\"error\":"));
        QCOMPARE(get("/").status, 200);
    }

    // Starts the program directly, because the shared service runs with the dev hooks on and this
    // test needs it without them.
    void devHooksAndRemoteHostsNeedFlags()
    {
        QTemporaryDir dir;
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system choose a free port, so this service cannot collide with the
        // shared one. The real port is read from the first line it prints.
        service.start(CORVEX_LOCALSERVICE_PATH, {"--port", "0", "--data-dir", dir.filePath("data")});
        QVERIFY(service.waitForReadyRead(10000));
        const QByteArray line = service.readLine().trimmed();
        QVERIFY(line.startsWith("listening on http://127.0.0.1:"));
        httplib::Client http("127.0.0.1", line.mid(line.lastIndexOf(':') + 1).toInt());
        // Without the dev flag the hooks answer 404 like any unknown path, and the ordinary pages
        // go on working.
        QCOMPARE(toReply(http.Get("/__dev/requests")).status, 404);
        QCOMPARE(toReply(http.Get("/__dev/code?email=a@b.c")).status, 404);
        QCOMPARE(toReply(http.Post("/__dev/reset", "{}", "application/json")).status, 404);
        QCOMPARE(toReply(http.Get("/")).status, 200);
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
        // A request to terminate has to end in an orderly exit with status 0. A crash or a kill by
        // the signal would fail here.
        QCOMPARE(service.exitCode(), 0);
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // The directory holds users' files and sessions, so neither the group nor others may have
        // any right to it. The service creates it, as the test names a path that does not exist
        // yet.
        QCOMPARE(QFileInfo(dir.filePath("data")).permissions() & others, QFile::Permissions());

        QProcess remote;
        remote.start(CORVEX_LOCALSERVICE_PATH, {"--host", "0.0.0.0", "--data-dir", dir.filePath("data")});
        QVERIFY(remote.waitForFinished(10000));
        QCOMPARE(remote.exitCode(), 2);
        QVERIFY(remote.readAllStandardError().contains("--allow-remote"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included after the class, because a class with Q_OBJECT that is defined in a .cpp file gets its
// generated code that way.
QTEST_GUILESS_MAIN(TestLocalService)
#include "tst_localservice.moc"
