/*
 * Feeds error replies, each a status and a body, to the two places that turn them into an APIError
 * and checks the message that comes out. A table row goes first through an APIClient talking to a
 * local ScriptedHttpServer, then straight into chunkprotocol::statusError with the same status and
 * body. For pages both must give the same text. For bodies that are no page the two may differ,
 * which is why a row carries two expected messages.
 */
#include "coroutest.h"
#include "scriptedhttpserver.h"
#include "services/apiclient.h"
#include "services/chunkprotocol.h"
#include "watchdog.h"

#include <QTest>

using namespace corvex;
using namespace corvex::test;

namespace {

// Turns a thrown APIError into a value that a test can compare. A task that completes gives
// nullopt and its result is dropped; an exception of another type isn't caught here and passes on
// to whoever awaits.
template <typename T> QCoro::Task<std::optional<APIError>> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const APIError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

// A page the size of the one a proxy sent: its text would have been the message.
QByteArray largeProxyPage()
{
    QByteArray page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<title>Access denied | files.example.com</title>\n<style>body{margin:0}</style>\n"
                      "</head>\n<body>\n";
    // Stops at the first size of 307200 bytes or more, so the page ends slightly above 300 KB
    // while its title stays near the top.
    while (page.size() < 300 * 1024)
        page += "<p>Your request was blocked by the security policy of this network.</p>\n";
    return page + "</body>\n</html>\n";
}

} // namespace

// Error pages that a proxy or a web server sends in the service's place. The service client and the chunk
// requests make one short message of a page: its title, or the status phrase, and the status. What is not
// a page keeps the rule each had.
class TestErrorPages : public QObject
{
    Q_OBJECT

private slots:
    void errorReplyMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("clientMessage");
        QTest::addColumn<QString>("chunkMessage");

        // For rows where the client and the chunk requests must agree: one message fills both
        // expected columns.
        const auto page = [](const char* name, int status, const QByteArray& body, const QString& message) {
            QTest::newRow(name) << status << body << message << message;
        };
        page("nginx", 502,
             "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
             "Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
             QStringLiteral("502 Bad Gateway (HTTP 502)"));
        page("300 KB page", 403, largeProxyPage(),
             QStringLiteral("Access denied | files.example.com (HTTP 403)"));
        page("byte order mark, blank lines, upper case", 503,
             "\xEF\xBB\xBF\r\n  \t<!doctype HTML>\n<HTML><HEAD><TITLE>Maintenance</TITLE></HEAD></HTML>",
             QStringLiteral("Maintenance (HTTP 503)"));
        page("fragment", 504, "<p>upstream timed out (110: Connection timed out)</p>",
             QStringLiteral("Gateway Timeout (HTTP 504)"));
        page("no title", 500, "<html><body><h1>Oops</h1><p>Something broke.</p></body></html>",
             QStringLiteral("Internal Server Error (HTTP 500)"));
        page("blank title", 404, "<html><head><title> \n\t </title></head><body>x</body></html>",
             QStringLiteral("Not Found (HTTP 404)"));
        // With neither a title nor a phrase there is nothing to put before the brackets, so the
        // form changes to "HTTP status 599".
        page("no title, no phrase for the status", 599, "<html><body>Network read timeout</body></html>",
             QStringLiteral("HTTP status 599"));
        // The named &amp; and the numeric references are decoded: 8211 is U+2013 and x20 a space.
        // &uuml; stays as written. Line breaks and indentation at the ends are trimmed.
        page("title across lines, with attributes and references", 503,
             "<html><head><title id=\"t\">\n   Wartung &amp; Pflege &#8211; bald&#x20;zur&uuml;ck\n"
             "</title></head></html>",
             QStringLiteral("Wartung & Pflege \u2013 bald zur&uuml;ck (HTTP 503)"));
        // Would come out changed if the title were ever used as a pattern for QString::arg.
        page("placeholders in the title", 500, "<html><title>Error %1 %L2 %%</title></html>",
             QStringLiteral("Error %1 %L2 %% (HTTP 500)"));
        // Each escape character becomes a space and the leading one is trimmed; the printable rest
        // of the sequence stays.
        page("terminal escapes in the title", 502, "<html><title>\x1b[2J\x1b[31mDown\x1b[0m</title></html>",
             QStringLiteral("[2J [31mDown [0m (HTTP 502)"));
        // 159 letters and the ellipsis make 160 characters; the status is added after the cut and
        // doesn't count towards it.
        page("title too long", 500, "<html><title>" + QByteArray(5000, 'A') + "</title></html>",
             QString(159, u'A') + u'\u2026' + QStringLiteral(" (HTTP 500)"));
        // A lone E9 byte is invalid UTF-8, so the title is dropped whole and the status phrase
        // takes its place.
        page("title not UTF-8", 500, "<html><title>Caf\xe9</title></html>",
             QStringLiteral("Internal Server Error (HTTP 500)"));

        // The service's envelope is never taken for a page, whatever its text holds.
        QTest::newRow("envelope") << 500 << QByteArray(R"({"error": "<title>Disk full</title>"})")
                                  << QStringLiteral("<title>Disk full</title>")
                                  << QStringLiteral("<title>Disk full</title>");
        // Not a page: a tag that no page starts with.
        QTest::newRow("angle brackets, no page")
            << 500 << QByteArray("<abc>quota</abc>") << QStringLiteral("<abc>quota</abc>")
            << QStringLiteral("HTTP 500");
        // Outside pages the client shows the body itself, while the chunk requests give only the
        // status.
        QTest::newRow("plain text") << 502 << QByteArray("upstream connect error")
                                    << QStringLiteral("upstream connect error") << QStringLiteral("HTTP 502");
    }
    void errorReplyMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, clientMessage);
        QFETCH(QString, chunkMessage);
        Watchdog watchdog(std::chrono::seconds(30));
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Rows that hold JSON or plain text are also sent as text/html, so the expected messages
        // can only come from looking at the body. The reply is queued before the request that
        // consumes it.
        server.enqueue(ScriptedReply::respond(status, body, {{"Content-Type", "text/html; charset=utf-8"}}));
        APIClient client(server.baseUrl());

        const std::optional<APIError> clientError = blockOn(failureOf(client.checkChunks(
            QStringLiteral("a.txt"), 5, 1, QStringLiteral("0123456789abcdef0123456789abcdef"))));
        QVERIFY(clientError);
        QCOMPARE(clientError->kind(), APIError::Kind::serverError);
        QCOMPARE(clientError->statusCode(), status);
        QCOMPARE(clientError->errorDescription(), clientMessage);

        // No server is involved here: the function gets the bare status and body, and the whole
        // error value is compared.
        QCOMPARE(chunkprotocol::statusError(status, body), APIError::serverError(status, chunkMessage));
    }
};

QTEST_GUILESS_MAIN(TestErrorPages)
#include "tst_errorpages.moc"
