/*
 * Runs APIClient against a scripted HTTP server in the same process and checks both ends of each
 * exchange. A test queues replies, starts a call, blocks until its coroutine ends, then compares
 * the result or the APIError with what is expected and, where it matters, the requests the server
 * recorded. Server and client are built anew for each test function and each data row, so queued
 * replies and recorded requests do not carry over. Replies have to be scripted before the call is
 * run, because running it blocks the test until it has ended.
 */
#include "coroutest.h"
#include "scriptedhttpserver.h"
#include "services/apiclient.h"
#include "watchdog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace corvex;
using namespace corvex::test;

namespace {

// The user object has to stay the last member and begin with its id: serviceCalls_data cuts it out
// of this text by position.
const QByteArray profileBody = "{\"success\": true, \"user\": {\"id\": 1, \"email\": \"a@b.c\", \"plan\": "
                               "\"pro\", \"points_balance\": 5,"
                               " \"max_file_size_bytes\": 100, \"default_retention_days\": 7}}";
// A complete, valid sign-in reply. spendingRequestsAreSentOnce offers it to a repeated request, so
// that a repeat would show up as a success.
const QByteArray verifiedBody =
    "{\"success\": true, \"session_token\": \"tok\", \"expires_in_days\": 30, \"user\": "
    "{\"id\": 1, \"email\": \"a@b.c\", \"plan\": \"pro\", \"points_balance\": 5,"
    " \"max_file_size_bytes\": 100, \"default_retention_days\": 7}}";

// Gives a transfer in which only the id varies, so that tests can tell transfers and their order
// apart. oneBadTransferFailsTheList replaces part of this text, so the spacing around
// "files_count" matters.
QByteArray transferObject(int id)
{
    return "{\"id\": " + QByteArray::number(id) +
           ", \"slug\": \"s\", \"title\": \"t\", \"download_url\": \"https://x.example/d/s\", "
           "\"files_count\": 1,"
           " \"total_size\": 2, \"download_count\": 0, \"max_downloads\": 10, \"retention_days\": 7,"
           " \"status\": \"active\", \"is_expired\": false, \"created_at\": \"\", \"expires_at\": \"\"}";
}

// What a call ended with: nothing, or an APIError.
struct Outcome
{
    // Empty when the call succeeded; the call's own result is not kept.
    std::optional<APIError> error;
};

// Turns a thrown APIError into a value, so that a test can look at a failure without a try block
// of its own. Other exceptions pass through to the caller. The task is taken by value so that the
// coroutine frame owns it while it is suspended.
template <typename T> QCoro::Task<Outcome> outcomeOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const APIError& error) {
        // The error is copied into the outcome, since the caught exception does not outlive the
        // handler.
        co_return Outcome{error};
    }
    co_return Outcome{};
}

// A body that is empty, not JSON or not an object gives an empty object, so looking up a member of
// a GET request's body is harmless.
QJsonObject jsonBody(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// QTest::addColumn and QFETCH need both types known to the meta-type system. The macro has to
// stand outside any namespace, which is why the types are declared here and not beside the
// helpers.
Q_DECLARE_METATYPE(APIError::Kind)
Q_DECLARE_METATYPE(corvex::test::ScriptedReply)

class TestAPIClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> m_server;
    // logoutNeverFails swaps this for a client of another address, so tests reach the client
    // through the member and keep no reference to it.
    std::unique_ptr<APIClient> m_client;
    // Made anew for each test, so one slow test does not use up the time of the next.
    std::unique_ptr<Watchdog> m_watchdog;
    // Lives as long as the test object, so the settings folder is shared by all tests of the run.
    // A test that writes a setting has to remove it again.
    QTemporaryDir m_settingsDir;

    // For calls whose failure is the point. Tests that need the returned value call blockOn
    // directly, where an APIError is thrown on.
    Outcome run(auto task) { return blockOn(outcomeOf(std::move(task))); }

private slots:
    void initTestCase()
    {
        // Settings go to a private folder, never the user's own.
        QVERIFY(m_settingsDir.isValid());
        // A QSettings object built without arguments finds its file by these two names, as
        // configuredBaseURLPrecedence does.
        QCoreApplication::setOrganizationName(QStringLiteral("corvex"));
        QCoreApplication::setApplicationName(QStringLiteral("corvex"));
        // Has to come before the first QSettings object is made, as objects that exist already
        // keep their old path.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    }

    // Qt Test calls this before each test function, and for a data-driven one before each row.
    void init()
    {
        // Created first and released last, so that its 30 seconds also cover starting and stopping
        // the server.
        m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(30));
        m_server = std::make_unique<ScriptedHttpServer>();
        // The server has to listen before its address is handed to the client below.
        QVERIFY(m_server->listen());
        m_client = std::make_unique<APIClient>(m_server->baseUrl());
    }

    // Qt Test calls this after a failed test too. The client goes first, so that its connections
    // end while the server still exists.
    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        m_watchdog.reset();
    }

    // Each row is one reply and the APIError it has to become. A statusCode of 0 is expected where
    // the error carries no HTTP status, and -1 marks the row that must succeed, whose kind is then
    // not looked at.
    void responseMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<APIError::Kind>("kind");
        QTest::addColumn<int>("statusCode");
        // Compared word for word, except in the decodingError rows, where it is left empty and not
        // used.
        QTest::addColumn<QString>("description");

        using K = APIError::Kind;
        // A 401 gets a fixed sentence: the service's own "bad token" is dropped, and so is the
        // status code.
        QTest::newRow("401 with envelope")
            << 401 << QByteArray(R"({"error": "bad token", "message": "m"})") << K::unauthorized << 0
            << "Session expired. Please sign in again.";
        // With both members present, "error" is the one shown.
        QTest::newRow("500 error") << 500 << QByteArray(R"({"error": "Disk full", "message": "ignored"})")
                                   << K::serverError << 500 << "Disk full";
        QTest::newRow("only message")
            << 500 << QByteArray(R"({"message": "Try later"})") << K::serverError << 500 << "Try later";
        // A null "error" counts as absent, so "message" is used.
        QTest::newRow("null error, message")
            << 500 << QByteArray(R"({"error": null, "message": "Try later"})") << K::serverError << 500
            << "Try later";
        // An empty string is present all the same, so "message" is not consulted. As the string
        // gives no text to show, the raw body becomes the description.
        QTest::newRow("empty error beats message")
            << 500 << QByteArray(R"({"error": "", "message": "Try later"})") << K::serverError << 500
            << R"({"error": "", "message": "Try later"})";
        // A number is no usable error text, and with no "message" to turn to, the raw body is
        // shown.
        QTest::newRow("error of wrong type")
            << 422 << QByteArray(R"({"error": 5})") << K::serverError << 422 << R"({"error": 5})";
        // Markup is not shown to the user: the status text and number take its place.
        QTest::newRow("404 html") << 404 << QByteArray("<html><body>Not here</body></html>") << K::serverError
                                  << 404 << "Not Found (HTTP 404)";
        // Qt files each of these statuses under an error of its own; all are replies of the service.
        for (const int clientError : {400, 403, 405, 409, 410, 418, 429, 501}) {
            // The statuses differ but the expected result does not: serverError with the same
            // number and the envelope's text.
            QTest::addRow("%d with envelope", clientError)
                << clientError << QByteArray(R"({"error": "Not this way"})") << K::serverError << clientError
                << "Not this way";
        }
        // Qt reads these as a proxy's demand and a broken redirect; the service sent them.
        QTest::newRow("407 from the service") << 407 << QByteArray(R"({"error": "Not through here"})")
                                              << K::serverError << 407 << "Not through here";
        // Qt keeps the body of a redirect it does not follow to itself.
        QTest::newRow("302 without Location")
            << 302 << QByteArray(R"({"message": "Moved away"})") << K::serverError << 302 << "Found";
        // A redirect that cannot be followed is still a serverError, described by its status text.
        QTest::newRow("303 without Location, no body")
            << 303 << QByteArray() << K::serverError << 303 << "See Other";
        // An empty body leaves the description empty, unlike the bodiless 303 above, which gets
        // its status text.
        QTest::newRow("503 empty") << 503 << QByteArray() << K::serverError << 503 << "";
        // The length is given because the body holds a zero byte, at which a plain C string would
        // end: 2 bytes, the zero and 4 letters make 7.
        QTest::newRow("not UTF-8") << 500 << QByteArray("\xff\xfe\x00oops", 7) << K::serverError << 500
                                   << "Internal Server Error";
        // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. As 599 has no standard
        // status text, the number has to serve.
        QTest::newRow("non-UTF-8, unusual status")
            << 599 << QByteArray("\xc3\x28") << K::serverError << 599 << "HTTP status 599";
        // A success status with an undecodable body is a decodingError, which carries no HTTP
        // status, hence the 0.
        QTest::newRow("2xx not JSON") << 200 << QByteArray("<html/>") << K::decodingError << 0 << "";
        // Valid JSON with "success" set is not enough; the user object is required.
        QTest::newRow("2xx without user")
            << 200 << QByteArray(R"({"success": true})") << K::decodingError << 0 << "";
        // The -1 tells responseMapping to expect no error; the kind is only there to fill the
        // column.
        QTest::newRow("2xx decodes") << 200 << profileBody << K::unauthorized << -1 << "";
    }
    void responseMapping()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(APIError::Kind, kind);
        QFETCH(int, statusCode);
        QFETCH(QString, description);

        // Each reply is labelled text/html, the JSON ones too, so the rows also show that the body
        // is judged by its content and not by its declared type.
        m_server->enqueue(ScriptedReply::respond(status, body, {{"Content-Type", "text/html"}}));
        const Outcome outcome = run(m_client->fetchProfile(QStringLiteral("tok")));
        // The success row ends here, before the checks that read an error.
        if (statusCode < 0) {
            QVERIFY(!outcome.error);
            return;
        }
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), kind);
        QCOMPARE(outcome.error->statusCode(), statusCode);
        // The text of a decoding error depends on what failed to decode, so it only has to be
        // there.
        if (kind == APIError::Kind::decodingError)
            QVERIFY(!outcome.error->errorDescription().isEmpty());
        else
            QCOMPARE(outcome.error->errorDescription(), description);
    }

    // Checks the decoded value itself, which run() throws away. The plan "pro" in the body is what
    // makes isPro() true.
    void decodedProfile()
    {
        m_server->enqueue(ScriptedReply::json(200, profileBody));
        const UserProfile profile = blockOn(m_client->fetchProfile(QStringLiteral("tok")));
        QCOMPARE(profile.email, u"a@b.c");
        QVERIFY(profile.isPro());
    }

    // With an empty token both token headers have to be missing, not present with an empty value.
    void standardHeaders_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("sendsToken");
        QTest::newRow("token") << "t0k3n" << true;
        QTest::newRow("empty token") << "" << false;
    }
    // Sends one GET and one POST with the same token, so that the shared headers are checked on
    // both kinds of request.
    void standardHeaders()
    {
        QFETCH(QString, token);
        QFETCH(bool, sendsToken);
        m_server->enqueue(ScriptedReply::json(200, profileBody));
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        QVERIFY(!run(m_client->fetchProfile(token)).error);
        QVERIFY(!run(m_client->revokeTransfer(token, 9)).error);

        const auto& requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        for (const RecordedRequest& request : requests) {
            QCOMPARE(request.header("User-Agent"), QByteArray("Corvex-macOS/1.0"));
            QCOMPARE(request.header("Accept"), QByteArray("application/json"));
            // Presence is checked apart from the value, since an empty header and a missing one
            // could read alike.
            QCOMPARE(request.hasHeader("Authorization"), sendsToken);
            QCOMPARE(request.hasHeader("X-Corvex-Token"), sendsToken);
            if (sendsToken) {
                // The same token goes out twice, once with the Bearer prefix and once bare.
                QCOMPARE(request.header("Authorization"), "Bearer " + token.toUtf8());
                QCOMPARE(request.header("X-Corvex-Token"), token.toUtf8());
            }
        }
        QCOMPARE(requests[0].method, QByteArray("GET"));
        // A request without a body must not declare a content type; the POST below has to, with
        // its charset.
        QVERIFY(!requests[0].hasHeader("Content-Type"));
        QVERIFY(requests[0].body.isEmpty());
        QCOMPARE(requests[1].header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    }

    // Sends the same form twice: each body is compared in full, and the two boundaries have to
    // differ.
    void multipartBodyByteForByte()
    {
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        m_server->enqueue(ScriptedReply::json(200, "{}"));
        // The fields have to appear in the body in this order. The second value is not ASCII,
        // which shows that it travels as UTF-8.
        const APIClient::FormFields fields = {{QStringLiteral("action"), QStringLiteral("check")},
                                              {QStringLiteral("file_name"), QStringLiteral("Grüße.txt")}};
        QVERIFY(!run(m_client->requestMultipartForm<BasicSuccessResponse>(
                         QStringLiteral("/api/upload_chunk.php"), fields))
                     .error);
        QVERIFY(!run(m_client->requestMultipartForm<BasicSuccessResponse>(
                         QStringLiteral("/api/upload_chunk.php"), fields))
                     .error);

        QList<QByteArray> boundaries;
        for (const RecordedRequest& request : m_server->requests()) {
            QCOMPARE(request.method, QByteArray("POST"));
            // No token is passed to these calls, so neither token header may appear.
            QVERIFY(!request.hasHeader("Authorization"));
            QVERIFY(!request.hasHeader("X-Corvex-Token"));
            QCOMPARE(request.header("User-Agent"), QByteArray("Corvex-macOS/1.0"));
            const QByteArray contentType = request.header("Content-Type");
            QVERIFY(contentType.startsWith("multipart/form-data; boundary="));
            // The boundary is different in each request, so it is read from the header and used to
            // build the expected body.
            const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
            // Four dashes, the fixed word and 32 upper-case hex digits. The anchors rule out
            // quotes or further parameters after the boundary.
            QVERIFY2(QRegularExpression(QStringLiteral("^----CorvexForm[0-9A-F]{32}$"))
                         .match(QString::fromLatin1(boundary))
                         .hasMatch(),
                     boundary.constData());
            const QByteArray expected =
                "--" + boundary + "\r\n" +
                "Content-Disposition: form-data; name=\"action\"\r\n\r\ncheck\r\n" + "--" + boundary +
                "\r\n" + "Content-Disposition: form-data; name=\"file_name\"\r\n\r\n" +
                QStringLiteral("Grüße.txt").toUtf8() + "\r\n" + "--" + boundary + "--\r\n";
            QCOMPARE(request.body, expected);
            // Each field has 4 line ends: one after the boundary line, two after its header and
            // one after the value. Two fields make 8, and the closing line adds the ninth.
            QCOMPARE(request.body.count("\r\n"), 9);
            boundaries.append(boundary);
        }
        QVERIFY(boundaries[0] != boundaries[1]);
    }

    // Without fields there is no opening delimiter, just the closing one: two dashes, the boundary
    // "B", two dashes and a line end.
    void emptyFormIsTheClosingLine() { QCOMPARE(APIClient::multipartBody({}, "B"), QByteArray("--B--\r\n")); }

    // Each row names a call and the exact request it must produce. The name selects a branch in
    // serviceCalls, so a new row needs a branch there: without one no request is sent and the
    // count check fails.
    void serviceCalls_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QByteArray>("body"); // expected JSON, empty for none
        QTest::addColumn<QByteArray>("reply");

        QTest::newRow("sendLoginOTP")
            << "sendLoginOTP" << QByteArray("POST") << QByteArray("/api/desktop/auth_send_otp.php") << false
            << QByteArray(R"({"email": " Ann@Example.com"})") << QByteArray("{}");
        // The user object is cut from profileBody: the text from {"id" on ends in two braces,
        // chopped(1) drops the outer one, and the last "}" closes the reply built here. The code
        // is a string, so its leading zero survives.
        QTest::newRow("verifyLoginOTP")
            << "verifyLoginOTP" << QByteArray("POST") << QByteArray("/api/desktop/auth_verify_otp.php")
            << false << QByteArray(R"({"email": " Ann@Example.com", "code": "012345"})")
            << QByteArray(R"({"success": true, "session_token": "T", "expires_in_days": 30, "user": )") +
                   profileBody.mid(profileBody.indexOf("{\"id\"")).chopped(1) + "}";
        QTest::newRow("fetchProfile")
            << "fetchProfile" << QByteArray("GET") << QByteArray("/api/desktop/me.php") << true
            << QByteArray() << profileBody;
        // The ids come as 2, then 1, so a client that sorted the list would be noticed.
        QTest::newRow("fetchTransfers")
            << "fetchTransfers" << QByteArray("GET") << QByteArray("/api/desktop/transfers.php?limit=5")
            << true << QByteArray()
            << "{\"success\": true, \"transfers\": [" + transferObject(2) + ", " + transferObject(1) + "]}";
        QTest::newRow("logout") << "logout" << QByteArray("POST") << QByteArray("/api/desktop/logout.php")
                                << true << QByteArray("{}") << QByteArray("{}");
        QTest::newRow("revokeTransfer")
            << "revokeTransfer" << QByteArray("POST") << QByteArray("/api/transfers/revoke.php") << true
            << QByteArray(R"({"transfer_id": 42})") << QByteArray(R"({"success": false})");
        const QByteArray created = "{\"success\": true, \"transfer\": " + transferObject(3) + "}";
        QTest::newRow("create with title")
            << "createWithTitle" << QByteArray("POST") << QByteArray("/api/desktop/create_transfer.php")
            << true
            << QByteArray(
                   R"({"session_id": "S1", "title": "Holiday", "retention_days": 7, "send_email_receipt": true,)"
                   R"( "files": [{"stored_name": "a1", "original_name": "a.txt", "mime_type": "text/plain"},)"
                   R"( {"stored_name": "b2", "original_name": "b.zip", "mime_type": "application/zip"}]})")
            << created;
        // Without a title the member has to be left out altogether: a null or empty "title" would
        // make the objects differ.
        QTest::newRow("create without title")
            << "createWithoutTitle" << QByteArray("POST") << QByteArray("/api/desktop/create_transfer.php")
            << true
            << QByteArray(
                   R"({"session_id": "S1", "retention_days": 3, "send_email_receipt": false,)"
                   R"( "files": [{"stored_name": "a1", "original_name": "a.txt", "mime_type": "text/plain"}]})")
            << created;
    }
    // Makes the call named by the row, checks its result where it has one, then compares the
    // single recorded request with the row. The calls go through blockOn, so an APIError fails the
    // row.
    void serviceCalls()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(bool, withToken);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, reply);

        m_server->enqueue(ScriptedReply::json(200, reply));
        const QString token = QStringLiteral("tok");
        const QString email = QStringLiteral(" Ann@Example.com"); // sent unchanged
        // The "f1" and the 5 do not appear in any expected body: of an uploaded file, the request
        // carries the stored name, the original name and the type.
        const UploadedFileResult a{QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("a1"), 5,
                                   QStringLiteral("text/plain")};
        const UploadedFileResult b{QStringLiteral("f2"), QStringLiteral("b.zip"), QStringLiteral("b2"), 9,
                                   QStringLiteral("application/zip")};
        if (call == u"sendLoginOTP") {
            blockOn(m_client->sendLoginOTP(email));
        } else if (call == u"verifyLoginOTP") {
            const AuthVerifyResponse verified =
                blockOn(m_client->verifyLoginOTP(email, QStringLiteral("012345")));
            QCOMPARE(verified.sessionToken, u"T");
            QCOMPARE(verified.user.email, u"a@b.c");
        } else if (call == u"fetchProfile") {
            QCOMPARE(blockOn(m_client->fetchProfile(token)).id, 1);
        } else if (call == u"fetchTransfers") {
            const QList<Transfer> transfers = blockOn(m_client->fetchTransfers(token, 5));
            QCOMPARE(transfers.size(), 2);
            QCOMPARE(transfers[0].id, 2); // in the order received
            QCOMPARE(transfers[1].id, 1);
        } else if (call == u"logout") {
            blockOn(m_client->logout(token));
        } else if (call == u"revokeTransfer") {
            blockOn(m_client->revokeTransfer(token, 42)); // "success": false still counts as success
        } else if (call == u"createWithTitle") {
            const Transfer transfer = blockOn(m_client->createDesktopTransfer(
                token, QStringLiteral("S1"), {a, b}, QStringLiteral("Holiday"), 7, true));
            QCOMPARE(transfer.id, 3);
        } else if (call == u"createWithoutTitle") {
            blockOn(
                m_client->createDesktopTransfer(token, QStringLiteral("S1"), {a}, std::nullopt, 3, false));
        }

        // One call has to make exactly one request.
        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest& request = m_server->requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, target);
        QCOMPARE(request.header("X-Corvex-Token"), withToken ? QByteArray("tok") : QByteArray());
        if (body.isEmpty()) {
            QVERIFY(request.body.isEmpty());
        } else {
            // Compared as parsed objects, so spacing and member order do not matter, while a
            // missing or extra member fails. The order of the files does count, as they are in an
            // array.
            QCOMPARE(jsonBody(request), QJsonDocument::fromJson(body).object());
        }
        // Each file object carries exactly its three members.
        for (const QJsonValue file : jsonBody(request).value(QStringLiteral("files")).toArray())
            QCOMPARE(file.toObject().keys(),
                     QStringList({QStringLiteral("mime_type"), QStringLiteral("original_name"),
                                  QStringLiteral("stored_name")}));
    }

    // An empty 200 reply is a decoding error, although the call has no use for the content:
    // serviceCalls shows that a bare {} is enough.
    void sendLoginOTPNeedsAnObject()
    {
        m_server->enqueue(ScriptedReply::json(200, ""));
        const Outcome outcome = run(m_client->sendLoginOTP(QStringLiteral("a@b.c")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), APIError::Kind::decodingError);
    }

    // The list is all or nothing: a bad entry is reported as an error and not skipped. The error
    // has to name the place, counting from zero, so the second transfer is transfers[1].
    void oneBadTransferFailsTheList()
    {
        // Turns the number 1 into the string "1". The searched text has to match transferObject to
        // the space, or the entry stays valid and the test fails.
        QByteArray bad = transferObject(2).replace("\"files_count\": 1", "\"files_count\": \"1\"");
        m_server->enqueue(ScriptedReply::json(200, "{\"success\": true, \"transfers\": [" +
                                                       transferObject(1) + ", " + bad + "]}"));
        const Outcome outcome = run(m_client->fetchTransfers(QStringLiteral("tok"), 5));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), APIError::Kind::decodingError);
        QVERIFY2(outcome.error->errorDescription().contains(u"transfers[1].files_count"),
                 qPrintable(outcome.error->errorDescription()));
    }

    // A reply is read up to a few MiB: the call ends there, so an endless reply never fills the memory.
    void oversizedReplyEndsTheCall_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        // Starts like a JSON array that does not end, so waiting for the whole document would not
        // finish.
        QTest::newRow("endless") << ScriptedReply::endless(200, "[1,");
        // The limit holds for error statuses too: the result is a networkError and not a
        // serverError with status 500.
        QTest::newRow("endless error page") << ScriptedReply::endless(500, "<p>oops</p>");
        // Refused on the header alone: the body never comes.
        QTest::newRow("announced length")
            << ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n{");
    }
    void oversizedReplyEndsTheCall()
    {
        QFETCH(ScriptedReply, reply);
        // Set as the default and not queued, so that a request repeated by Qt meets the same
        // oversized reply.
        m_server->setDefaultReply(reply);
        const Outcome outcome = run(m_client->fetchProfile(QStringLiteral("tok")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), APIError::Kind::networkError);
        QCOMPARE(outcome.error->errorDescription(), u"The service's reply is longer than 4 MiB.");
    }

    // The other side of the limit: a reply of exactly maxReplyBytes is accepted. Spaces after the
    // closing brace are valid JSON, so padding changes the size and not the content.
    void replyOfTheLimitDecodes()
    {
        QByteArray body = profileBody;
        body += QByteArray(APIClient::maxReplyBytes - body.size(), ' ');
        m_server->enqueue(ScriptedReply::json(200, body));
        const Outcome outcome = run(m_client->fetchProfile(QStringLiteral("tok")));
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->errorDescription()) : "");
    }

    // When the connection drops before the reply, the service may have acted already: it created the
    // transfer, or it spent the sign-in code. Neither request is sent again behind the caller's back (Qt
    // would, on a fresh connection as on a kept-alive one).
    void spendingRequestsAreSentOnce_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("keptAlive");
        // Both paths run on a fresh and on a kept-alive connection, which makes four rows.
        for (const QByteArray path :
             {"/api/desktop/create_transfer.php", "/api/desktop/auth_verify_otp.php"}) {
            QTest::addRow("%s, fresh connection", path.constData()) << path << false;
            QTest::addRow("%s, kept-alive connection", path.constData()) << path << true;
        }
    }
    void spendingRequestsAreSentOnce()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, keptAlive);
        // A completed call first leaves a connection open for the next one to use. This request is
        // recorded as well, which is why the count at the end goes by path.
        if (keptAlive) {
            m_server->enqueue(ScriptedReply::json(200, profileBody));
            QVERIFY(!run(m_client->fetchProfile(QStringLiteral("tok"))).error);
        }
        // Queued replies are used before the default. The first attempt is therefore dropped, and
        // a second one would get the valid reply set below and turn the expected error into a
        // success.
        m_server->enqueue(ScriptedReply::close());
        // What a copy sent by Qt would get.
        const bool creation = path.contains("create_transfer");
        m_server->setDefaultReply(ScriptedReply::json(
            200, creation ? "{\"success\": true, \"transfer\": " + transferObject(3) + "}" : verifiedBody));
        const UploadedFileResult file{QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("a1"), 5,
                                      QStringLiteral("text/plain")};

        const Outcome outcome =
            creation
                ? run(m_client->createDesktopTransfer(QStringLiteral("tok"), QStringLiteral("S1"), {file},
                                                      std::nullopt, 7, false))
                : run(m_client->verifyLoginOTP(QStringLiteral("a@example.com"), QStringLiteral("123456")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), APIError::Kind::networkError);
        QCOMPARE(outcome.error->errorDescription(),
                 u"The connection to the service closed before it answered.");
        const auto& requests = m_server->requests();
        // The error alone does not prove that nothing was repeated, so the server's record is
        // counted as well.
        QCOMPARE(std::count_if(requests.cbegin(), requests.cend(),
                               [&](const RecordedRequest& r) { return r.path() == path; }),
                 1);
    }

    // Signing out has to succeed for the caller whatever the service does: refuse the token, fail,
    // hang up or not be there at all.
    void logoutNeverFails_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("401") << "unauthorized";
        QTest::newRow("500") << "error";
        QTest::newRow("connection closed") << "closed";
        QTest::newRow("closed port") << "port";
    }
    void logoutNeverFails()
    {
        QFETCH(QString, peer);
        // The dropped connection is set as the default reply, so repeated attempts are dropped
        // too. The last case replaces the client with one whose port has no listener.
        if (peer == u"unauthorized")
            m_server->enqueue(ScriptedReply::json(401, R"({"error": "expired"})"));
        else if (peer == u"error")
            m_server->enqueue(ScriptedReply::json(500, R"({"error": "boom"})"));
        else if (peer == u"closed")
            m_server->setDefaultReply(ScriptedReply::close());
        else
            m_client =
                std::make_unique<APIClient>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort())));
        QVERIFY(!run(m_client->logout(QStringLiteral("tok"))).error);
    }

    // Covers two kinds of failure: a connection that is accepted and then dropped, and one that is
    // refused outright.
    void transportFailureIsNetworkError()
    {
        // Qt resends once on a dropped connection, so every attempt is dropped.
        m_server->setDefaultReply(ScriptedReply::close());
        const Outcome closed = run(m_client->fetchProfile(QStringLiteral("tok")));
        QVERIFY(closed.error);
        QCOMPARE(closed.error->kind(), APIError::Kind::networkError);
        QVERIFY(!closed.error->errorDescription().isEmpty());

        APIClient unreachable(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort())));
        const Outcome refused = run(unreachable.fetchTransfers(QStringLiteral("tok"), 5));
        QVERIFY(refused.error);
        QCOMPARE(refused.error->kind(), APIError::Kind::networkError);
    }

    // The rule in short: https to any host, plain http to the own machine only, and in both cases
    // no credentials, query, fragment or path beyond a single slash.
    void baseURLRule_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://files.example.com" << true;
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8765" << true;
        QTest::newRow("http loopback range") << "http://127.10.0.3" << true;
        QTest::newRow("http localhost") << "http://localhost:8080" << true;
        QTest::newRow("http loopback v6") << "http://[::1]:9000" << true;
        QTest::newRow("http remote") << "http://files.example.com" << false;
        // A private network address is still another machine, so plain http is refused.
        QTest::newRow("http private address") << "http://192.168.1.10" << false;
        QTest::newRow("http loopback-looking name") << "http://127.0.0.1.example.com" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << false;
        QTest::newRow("credentials") << "https://user:pw@files.example.com" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("port") << "https://files.example.com:8443" << true;
        QTest::newRow("trailing slash") << "https://files.example.com/" << true;
        QTest::newRow("path") << "https://files.example.com/sub" << false;
        QTest::newRow("path with slash") << "https://files.example.com/sub/" << false;
        QTest::newRow("two slashes") << "https://files.example.com//" << false;
        QTest::newRow("query") << "https://files.example.com?region=eu" << false;
        QTest::newRow("fragment") << "https://files.example.com#top" << false;
        QTest::newRow("not a URL") << "::not a url::" << false;
    }
    void baseURLRule()
    {
        QFETCH(QString, base);
        QFETCH(bool, accepted);
        // A bad address does not make the constructor throw; the refusal comes when a URL is built
        // or a call is made.
        APIClient client{QUrl(base, QUrl::StrictMode)};
        QCOMPARE(APIClient::isAcceptableBaseURL(client.baseURL()), accepted);
        if (accepted) {
            // path() leaves out the query, so this fails if the question mark was escaped into the
            // path. It also fails on a doubled slash for the base that ends in one.
            QCOMPARE(client.makeURL(QStringLiteral("/api/desktop/transfers.php?limit=5")).path(),
                     u"/api/desktop/transfers.php");
            return;
        }
        // Refused before anything is sent.
        QVERIFY_THROWS_EXCEPTION(APIError, client.makeURL(QStringLiteral("/api/desktop/me.php")));
        // The refusal has to reach callers of a service call as an ordinary APIError too, not just
        // callers of makeURL.
        const Outcome outcome = run(client.fetchProfile(QStringLiteral("tok")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), APIError::Kind::invalidURL);
        QCOMPARE(outcome.error->errorDescription(), u"Invalid server URL.");
    }

    // The base ends in a slash and the path begins with one; the result must have a single slash
    // there and an intact query.
    void makeURLKeepsTheQuery()
    {
        APIClient client{QUrl(QStringLiteral("https://files.example.com/"))};
        QCOMPARE(client.makeURL(QStringLiteral("/api/desktop/transfers.php?limit=5")),
                 QUrl(QStringLiteral("https://files.example.com/api/desktop/transfers.php?limit=5")));
    }

    void redirects_data()
    {
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("same origin") << true;
        QTest::newRow("other origin") << false;
    }
    // A redirect within the origin is followed with the token still attached; one to another
    // origin ends the call as a networkError.
    void redirects()
    {
        QFETCH(bool, sameOrigin);
        ScriptedHttpServer elsewhere; // another port is another origin
        QVERIFY(elsewhere.listen());
        // The other server would answer with a valid profile, so a redirect that was wrongly
        // followed would show up as a success.
        elsewhere.setDefaultReply(ScriptedReply::json(200, profileBody));
        // The path is absolute, so resolving it keeps the scheme, host and port of the chosen
        // server and replaces the path.
        const QUrl target = (sameOrigin ? m_server->baseUrl() : elsewhere.baseUrl())
                                .resolved(QUrl(QStringLiteral("/moved/me.php")));
        m_server->enqueue(ScriptedReply::respond(302, {}, {{"Location", target.toEncoded()}}));
        // Qt 6.4 now and then sends the first request a second time around a redirect, so every later
        // request gets the profile rather than a reply scripted in order.
        m_server->setDefaultReply(ScriptedReply::json(200, profileBody));

        const Outcome outcome = run(m_client->fetchProfile(QStringLiteral("secret-token")));
        if (sameOrigin) {
            QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->errorDescription()) : "");
            // Looked up by target and not by position, since a repeated first request would shift
            // the positions.
            const auto followed =
                std::find_if(m_server->requests().cbegin(), m_server->requests().cend(),
                             [](const RecordedRequest& r) { return r.target == "/moved/me.php"; });
            // Has to come before the iterator is used below, as the end iterator must not be
            // dereferenced.
            QVERIFY(followed != m_server->requests().cend());
            QCOMPARE(followed->header("X-Corvex-Token"), QByteArray("secret-token"));
        } else {
            QVERIFY(outcome.error);
            QCOMPARE(outcome.error->kind(), APIError::Kind::networkError);
            QVERIFY(elsewhere.requests().isEmpty()); // the token never left for the other origin
        }
    }

    // Its network manager would live on whichever thread came first. Checked in a child process, which
    // the refusal ends.
    void sharedClientIsForTheMainThreadOnly()
    {
        // Taken in the child only. The parent sets this variable in the child's environment and
        // not in its own, so it goes on to start the process.
        if (qEnvironmentVariableIsSet("CORVEX_TEST_SHARED_OFF_MAIN")) {
            std::thread([] { APIClient::shared(); }).join();
            return; // the parent sees this child end normally, and fails
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVEX_TEST_SHARED_OFF_MAIN"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels); // the test log has the failure
        // Starts this same test program with just this function. With -nocrashhandler Qt Test does
        // not catch the crash itself, so the parent sees how the process ended.
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("-nocrashhandler"), QStringLiteral("sharedClientIsForTheMainThreadOnly")});
        // Shorter than the 30 seconds of the watchdog, so a hanging child is reported here first.
        QVERIFY(child.waitForFinished(20000));
        const QByteArray log = child.readAll();
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Any crash would satisfy the exit status, so the message is checked too, to know that the
        // refusal was the cause.
        QVERIFY2(log.contains("the shared client is for the main thread only"), log.constData());
    }

    // Takes the sources away one by one: the environment wins over the settings, and the built-in
    // default is used when neither is set.
    void configuredBaseURLPrecedence()
    {
        QSettings().setValue(QStringLiteral("service_base_url"),
                             QStringLiteral("https://from-settings.example"));
        // Set while the setting is present as well, so that the first check shows which of the two
        // wins.
        qputenv("CORVEX_BASE_URL", "https://from-env.example");
        QCOMPARE(APIClient::configuredBaseURL(), QUrl(QStringLiteral("https://from-env.example")));
        qunsetenv("CORVEX_BASE_URL");
        QCOMPARE(APIClient::configuredBaseURL(), QUrl(QStringLiteral("https://from-settings.example")));
        // Needed for the last check, and also because the settings folder is shared by the whole
        // run.
        QSettings().remove(QStringLiteral("service_base_url"));
        QCOMPARE(APIClient::configuredBaseURL(), QUrl(QStringLiteral(CORVEX_DEFAULT_BASE_URL)));
    }

private:
    // Gives a local port with no listener, for refused connections. Port 0 lets the system choose
    // a free one, and the number has to be read while the probe is still listening.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort(); // closed again when probe goes
    }
};

// Supplies a main with a QCoreApplication, which networking needs, and no GUI. The include after
// it is required because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_apiclient.moc"
