#include "platform/keychainservice.h"

#include <QElapsedTimer>
#include <QTest>

using namespace corvex;

// Run where no Secret Service can answer: on a private bus with no keyring (tests/support/with-session-bus),
// and with no session bus at all. Nothing may be stored elsewhere instead, nothing may fail loudly, and no
// call may wait for a reply that cannot come.
class TestKeychainUnavailable : public QObject
{
    Q_OBJECT
private slots:
    void everyCallReturnsPromptlyWithNone()
    {
        QElapsedTimer timer;
        timer.start();
        KeychainService::saveSessionToken(QStringLiteral("tok"), QStringLiteral("a@b.c"));
        QCOMPARE(KeychainService::loadSessionToken(), std::nullopt);
        QCOMPARE(KeychainService::loadUserEmail(), std::nullopt);
        KeychainService::clearSession();
        QCOMPARE(KeychainService::loadSessionToken(), std::nullopt);
        // Not a speed check: a call stuck on a D-Bus reply would take the 25 s reply time-out.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestKeychainUnavailable)
#include "tst_keychainunavailable.moc"
