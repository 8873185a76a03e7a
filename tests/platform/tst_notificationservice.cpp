/*
 * Checks the notifications posted when uploads finish or fail, and the signals that come back, by
 * talking over the session bus to a fake server that records what it receives. A posting test
 * starts the server, sets what it supports or refuses, posts, and then looks at the recorded
 * notification. Those settings have to be in place before the post, because the service's
 * questions arrive while it is posting. Some tests drop the returned task and wait with
 * QTRY_COMPARE; others block on it and check the id it gives. cleanup() takes the server down, so
 * each test begins without one.
 */
#include "models/l10n.h"
#include "platform/notificationservice.h"

#include "coroutest.h"
#include "fakenotificationserver.h"
#include "qrcodereader.h"
#include "watchdog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace corvex;
using namespace corvex::test;

namespace {

// Posts one notification and passes if no id comes back and the server, when there is one,
// recorded nothing. The CO_ macros take the place of QVERIFY and QCOMPARE, whose plain return is
// not allowed in a coroutine.
QCoro::Task<CoOutcome> postsNothing(const FakeNotificationServer* server)
{
    const std::optional<uint> posted =
        co_await NotificationService::postUploadCompleted(QStringLiteral("Holiday"));
    CO_VERIFY(!posted);
    if (server)
        CO_COMPARE(server->notifications.size(), 0);
    CO_PASS();
}

// The picture of an image-data hint as the freedesktop format describes it (iiibiiay: width, height,
// rowstride, has_alpha, bits_per_sample, channels, RGB bytes); a null image for anything else, or data of
// another length than its rows need.
QImage imageOfHint(const QVariant& hint)
{
    // A structure that Qt has not converted arrives as a QDBusArgument still to be read. For a
    // hint of another type value() gives a default one, whose signature does not match below.
    const QDBusArgument argument = hint.value<QDBusArgument>();
    if (argument.currentSignature() != u"(iiibiiay)")
        return {};
    // These starting values fail the check below, so a field that was not filled in cannot pass
    // for part of a picture.
    int width = 0;
    int height = 0;
    int rowstride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 0;
    int channels = 0;
    QByteArray data;
    argument.beginStructure();
    argument >> width >> height >> rowstride >> hasAlpha >> bitsPerSample >> channels >> data;
    argument.endStructure();
    // The last row carries no padding: a picture 5 pixels wide and 2 high with a rowstride of 16
    // needs 16 + 15 = 31 bytes, not 32. Multiplying as qsizetype keeps a large height from
    // overflowing int on 64-bit systems.
    if (width < 1 || height < 1 || hasAlpha || bitsPerSample != 8 || channels != 3 || rowstride < width * 3 ||
        data.size() != qsizetype(height - 1) * rowstride + width * 3)
        return {};
    // This constructor only refers to the bytes of the local array, so copy() is needed for the
    // image to outlive the function. The rowstride is passed because Qt would otherwise take each
    // row to be padded to a multiple of 4 bytes.
    return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, rowstride,
                  QImage::Format_RGB888)
        .copy();
}

} // namespace

// On a private session bus (tests/support/with-session-bus) that has no notification server until a
// test starts the fake one.
class TestNotificationService : public QObject
{
    Q_OBJECT

    FakeNotificationServer* m_server = nullptr;
    Watchdog* m_watchdog = nullptr;

    // The pointer is set before start() is tried, so cleanup() deletes the server even if starting
    // fails.
    bool startServer()
    {
        m_server = new FakeNotificationServer;
        return m_server->start();
    }

private slots:
    // Some expected texts below are written out in English, so the language must not depend on the
    // machine.
    void initTestCase() { L10n::installTranslator(QLocale(QStringLiteral("en"))); }
    void init() { m_watchdog = new Watchdog(std::chrono::seconds(30)); }
    void cleanup()
    {
        delete m_server;
        // Without this, a following test that starts no server would delete the same object again.
        // The watchdog needs no reset, because init() makes a new one each time.
        m_server = nullptr;
        delete m_watchdog;
    }

    void postsOneNotificationWithItsFields()
    {
        QVERIFY(startServer());
        NotificationService::postUploadCompleted(QStringLiteral("Holiday photos"));
        // It returned before the server could be reached: the call does not wait on the main thread.
        QCOMPARE(m_server->notifications.size(), 0);
        // The dropped task goes on by itself in the event loop, which this macro keeps running
        // while it waits.
        QTRY_COMPARE(m_server->notifications.size(), 1);

        const FakeNotificationServer::Notification& posted = m_server->notifications.first();
        QCOMPARE(posted.appName, u"Corvex");
        // In the notification protocol 0 asks for a new notification instead of replacing an
        // earlier one.
        QCOMPARE(posted.replacesId, 0u);
        QCOMPARE(posted.appIcon, u"com.driftbay.Corvex");
        // The expected text comes from the same lookup by key, so this alone would also hold if
        // both sides were just the key; the check against the key further down rules that out.
        QCOMPARE(posted.summary, L10n::tr("notif_upload_done_title"));
        QCOMPARE(posted.body, L10n::fmt("notif_upload_done_body", QStringLiteral("Holiday photos")));
        QVERIFY(posted.summary != u"notif_upload_done_title"); // the English table is in place
        QVERIFY(posted.body.contains(u"Holiday photos"));
        QCOMPARE(posted.actions, QStringList());
        // In the protocol -1 leaves the display time to the server.
        QCOMPARE(posted.expireTimeout, -1);
        QCOMPARE(posted.hints.value(QStringLiteral("sound-name")), QVariant(QStringLiteral("complete")));
        QCOMPARE(posted.hints.value(QStringLiteral("desktop-entry")),
                 QVariant(QStringLiteral("com.driftbay.Corvex")));
        QCOMPARE(posted.hints.value(QStringLiteral("category")),
                 QVariant(QStringLiteral("transfer.complete")));
        // A fixed prefix, then an upper-case UUID without braces: groups of 8, 4, 4, 4 and 12
        // hexadecimal digits.
        static const QRegularExpression identifier(QStringLiteral(
            "^corvex\\.upload\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(identifier.match(posted.hints.value(QStringLiteral("x-corvex-id")).toString()).hasMatch(),
                 qPrintable(posted.hints.value(QStringLiteral("x-corvex-id")).toString()));
    }

    void twoUploadsGiveTwoNotifications()
    {
        QVERIFY(startServer());
        NotificationService::postUploadCompleted(QStringLiteral("First"));
        NotificationService::postUploadCompleted(QStringLiteral("Second"));
        QTRY_COMPARE(m_server->notifications.size(), 2);
        QStringList bodies;
        QStringList identifiers;
        for (const FakeNotificationServer::Notification& posted : std::as_const(m_server->notifications)) {
            QCOMPARE(posted.replacesId, 0u);
            bodies.append(posted.body);
            identifiers.append(posted.hints.value(QStringLiteral("x-corvex-id")).toString());
        }
        // The two posts run independently, so either may arrive first. Sorting makes the order
        // irrelevant; the expected list is already sorted, First before Second.
        bodies.sort();
        QCOMPARE(bodies, QStringList({L10n::fmt("notif_upload_done_body", QStringLiteral("First")),
                                      L10n::fmt("notif_upload_done_body", QStringLiteral("Second"))}));
        QVERIFY(identifiers.first() != identifiers.last());
    }

    // A server that reads markup in the body shows a title's "&" and "<...>" as written only when they
    // are escaped; any other server shows the body as it is sent.
    void bodyMarkupIsEscapedOnlyForServersThatReadIt_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("refuseCapabilities");
        QTest::addColumn<QString>("expectedBody");
        const QStringList plain = {QStringLiteral("body"), QStringLiteral("sound")};
        const QStringList markup = {QStringLiteral("body"), QStringLiteral("body-markup"),
                                    QStringLiteral("sound")};
        const QString asWritten = QStringLiteral("\u201cR&D <draft> &amp; more.zip\u201d is ready to share.");
        // Each & of the title is escaped once, including the one that begins the literal text
        // &amp; which therefore becomes &amp;amp; here. If it were left alone, the server would
        // show a bare & where the title has five characters.
        const QString escaped =
            QStringLiteral("\u201cR&amp;D &lt;draft&gt; &amp;amp; more.zip\u201d is ready to share.");
        QTest::newRow("body-markup") << markup << false << escaped;
        QTest::newRow("plain text") << plain << false << asWritten;
        // The server has markup in its list but refuses to give the list out; without an answer
        // the body goes out unescaped.
        QTest::newRow("capabilities unknown") << markup << true << asWritten;
    }
    void bodyMarkupIsEscapedOnlyForServersThatReadIt()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, refuseCapabilities);
        QFETCH(QString, expectedBody);
        QVERIFY(startServer());
        m_server->capabilities = capabilities;
        m_server->refuseCapabilities = refuseCapabilities;
        NotificationService::postUploadCompleted(QStringLiteral("R&D <draft> &amp; more.zip"));
        QTRY_COMPARE(m_server->notifications.size(), 1);
        QCOMPARE(m_server->notifications.first().body, expectedBody);
        QCOMPARE(m_server->notifications.first().summary, L10n::tr("notif_upload_done_title"));
    }

    // Buttons go out as the protocol lists them (key, label, …), and only to a server that shows them.
    void actionsAreOfferedOnlyWhereTheServerListsThem_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("expectedActions");
        const QStringList offered = {QStringLiteral("default"), QStringLiteral("Show"),
                                     QStringLiteral("open"), QStringLiteral("Open")};
        QTest::newRow("actions listed")
            << QStringList({QStringLiteral("body"), QStringLiteral("actions")}) << offered;
        QTest::newRow("no actions") << QStringList({QStringLiteral("body")}) << QStringList();
    }
    void actionsAreOfferedOnlyWhereTheServerListsThem()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, expectedActions);
        QVERIFY(startServer());
        m_server->capabilities = capabilities;
        const QList<NotificationAction> actions = {{QStringLiteral("default"), QStringLiteral("Show")},
                                                   {QStringLiteral("open"), QStringLiteral("Open")}};
        // The fake server's first id is 1. A task that posted nothing gives no value, which
        // value_or() turns into 0, a number the protocol does not use as an id. Since the id comes
        // from the server's reply, the notification is already recorded and needs no further
        // waiting.
        QCOMPARE(
            blockOn(NotificationService::postUploadCompleted(QStringLiteral("Holiday"), QString(), actions))
                .value_or(0),
            1u);
        QCOMPARE(m_server->notifications.size(), 1);
        QCOMPARE(m_server->notifications.first().actions, expectedActions);
    }

    // A new transfer's notification shows its link as a QR code (the image-data hint) where the server says
    // it draws a notification's image ("icon-static" or "icon-multi"); elsewhere no image is sent.
    void completionCarriesTheLinksQrCodeWhereImagesAreShown_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("expectsImage");
        QTest::newRow("icon-static") << QStringList({QStringLiteral("body"), QStringLiteral("icon-static")})
                                     << true;
        QTest::newRow("icon-multi") << QStringList({QStringLiteral("body"), QStringLiteral("icon-multi")})
                                    << true;
        // body-images is about pictures inside the body's markup and says nothing about the
        // image-data hint, so it must not cause an image to be sent.
        QTest::newRow("images in the body only")
            << QStringList({QStringLiteral("body"), QStringLiteral("body-images")}) << false;
        QTest::newRow("no images") << QStringList({QStringLiteral("body"), QStringLiteral("actions")})
                                   << false;
    }
    void completionCarriesTheLinksQrCodeWhereImagesAreShown()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, expectsImage);
        QVERIFY(startServer());
        m_server->capabilities = capabilities;
        const QString link = QStringLiteral("https://files.example.com/d/k3J9xQ2mZp?lang=de");
        QCOMPARE(
            blockOn(NotificationService::postUploadCompleted(QStringLiteral("Holiday"), link)).value_or(0),
            1u);
        const QVariantMap hints = m_server->notifications.first().hints;
        QCOMPARE(hints.contains(QStringLiteral("image-data")), expectsImage);
        QVERIFY(!hints.contains(QStringLiteral("image-path")));
        if (!expectsImage)
            return;
        const QImage image = imageOfHint(hints.value(QStringLiteral("image-data")));
        QVERIFY(!image.isNull());
        // The sent pixels are decoded again, so a well-formed picture that shows another link, or
        // one cut off before the query, fails too.
        QCOMPARE(readQrCode(image), link);
    }

    void failureIsPostedWithItsDescription()
    {
        QVERIFY(startServer());
        // A failure has no link to show, even where images are shown.
        m_server->capabilities << QStringLiteral("icon-static");
        // Contains characters that markup escaping would change; the body is expected to arrive
        // exactly as given.
        const QString description = QStringLiteral("The server answered 500 <Internal & Error>.");
        QCOMPARE(blockOn(NotificationService::postUploadFailed(description)).value_or(0), 1u);
        const FakeNotificationServer::Notification& posted = m_server->notifications.first();
        QCOMPARE(posted.summary, L10n::tr("notif_upload_failed_title"));
        QVERIFY(posted.summary != u"notif_upload_failed_title");
        QCOMPARE(posted.body, description);
        QCOMPARE(posted.hints.value(QStringLiteral("category")), QVariant(QStringLiteral("transfer.error")));
        QVERIFY(!posted.hints.contains(QStringLiteral("image-data")));
        QCOMPARE(posted.hints.value(QStringLiteral("desktop-entry")),
                 QVariant(QStringLiteral("com.driftbay.Corvex")));
    }

    // What the server sends about its notifications reaches the service's signals; an activation token
    // travels with the action it came before, and only with that one.
    void serverSignalsReachTheService_data()
    {
        QTest::addColumn<bool>("sendToken");
        QTest::addColumn<bool>("closeBeforeAction");
        QTest::addColumn<QString>("expectedToken");
        QTest::newRow("action with a token") << true << false << QStringLiteral("token-1");
        QTest::newRow("action without a token") << false << false << QString();
        QTest::newRow("token of a closed notification") << true << true << QString();
    }
    void serverSignalsReachTheService()
    {
        QFETCH(bool, sendToken);
        QFETCH(bool, closeBeforeAction);
        QFETCH(QString, expectedToken);
        QVERIFY(startServer());
        // The service and both spies must exist before the server sends anything, since D-Bus
        // signals are not repeated for late listeners.
        NotificationService service;
        QSignalSpy invoked(&service, &NotificationService::actionInvoked);
        QSignalSpy closed(&service, &NotificationService::notificationClosed);
        // A call on the service's connection after its subscriptions: the bus has them before it answers.
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications")));

        if (sendToken)
            m_server->sendActivationToken(7, QStringLiteral("token-1"));
        if (closeBeforeAction)
            m_server->closeNotification(7);
        // No notification with id 7 was posted in this test: the service passes on what the server
        // reports even for an id it did not receive from a post.
        m_server->invokeAction(7, QStringLiteral("open"));
        QTRY_COMPARE(invoked.size(), 1);
        QCOMPARE(invoked.first(), QVariantList({7u, QStringLiteral("open"), expectedToken}));
        // This relies on order instead of a wait: the close was sent ahead of the action, and the
        // action has arrived.
        QCOMPARE(closed.size(), closeBeforeAction ? 1 : 0);
        if (closeBeforeAction)
            QCOMPARE(closed.first(), QVariantList({7u}));
        // A token is used once.
        m_server->invokeAction(7, QStringLiteral("open"));
        QTRY_COMPARE(invoked.size(), 2);
        // The last argument of the signal is the token. In the first row the earlier action used
        // up token-1, so the same action sent again comes with an empty string.
        QCOMPARE(invoked.last().last().toString(), QString());
    }

    void refusingServerGetsNothing()
    {
        QVERIFY(startServer());
        m_server->refuseServerInformation = true;
        QCORO_CHECK(postsNothing(m_server));
        // The service asks who the server is before it posts; a refusal ends the attempt, with no
        // second question.
        QCOMPARE(m_server->serverInformationCalls, 1);
    }

    // Also run with no session bus at all (see CMakeLists.txt).
    void withoutServerNothingIsPosted()
    {
        // The results of the first two calls are ignored: without a server they just have to
        // return. The awaited post after them gives an outcome that can be checked.
        NotificationService::requestPermissionIfNeeded();
        NotificationService::postUploadCompleted(QStringLiteral("Holiday"));
        QCORO_CHECK(postsNothing(nullptr));
    }

    void requestingPermissionLooksForTheServer()
    {
        QVERIFY(startServer());
        NotificationService::requestPermissionIfNeeded();
        // The question may reach the server after the call has returned, so the count is waited
        // for.
        QTRY_COMPARE(m_server->serverInformationCalls, 1);
        QCOMPARE(m_server->notifications.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNotificationService)
#include "tst_notificationservice.moc"
