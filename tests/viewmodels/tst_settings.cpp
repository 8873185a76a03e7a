// The settings feature on its own, without the keyring or the service: the preferences it writes through,
// and the retention periods it offers as the user signed in changes.

#include "viewmodels/preferences.h"
#include "viewmodels/settings.h"

#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvex;

namespace {

// Plan and default retention are what the retention tests vary. The email is a fixed filler, and
// every other field keeps the value a fresh UserProfile has.
UserProfile userOnPlan(const QString& plan, qint64 defaultRetentionDays)
{
    UserProfile user;
    user.email = QStringLiteral("ann@example.com");
    user.plan = plan;
    user.defaultRetentionDays = defaultRetentionDays;
    return user;
}

} // namespace

// Settings writes through to QSettings, so the tests share one store on disk: initTestCase points
// it at a temporary directory, init empties it, and the tests then read results back through the
// same object, a second Settings or Preferences.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // The preferences go to a store of the test's own.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Must run before the first QSettings is made, since setPath does not affect objects that
        // already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }
    // Qt Test runs this before every test function and every data row, so a value stored by one
    // row cannot reach the next.
    void init() { QSettings().clear(); }

    void retentionChoicesFollowTheUsersPlan()
    {
        Settings settings;
        QSignalSpy changed(&settings, &Settings::retentionChoicesChanged);
        QCOMPARE(settings.retentionChoices(), UserProfile::freePlanRetentionDays());

        const UserProfile pro = userOnPlan(QStringLiteral("pro"), 30);
        settings.followUser(pro);
        QCOMPARE(settings.retentionChoices(), pro.allowedRetentionDays());
        QVERIFY(settings.retentionChoices().contains(30));

        // No user counts as the free plan, the same choices a new Settings starts with.
        settings.followUser(std::nullopt);
        QCOMPARE(settings.retentionChoices(), UserProfile::freePlanRetentionDays());
        // One signal for the move to pro and one for the move back. The starting choices are not
        // counted.
        QCOMPARE(changed.count(), 2);
    }

    void storedRetentionTheChoicesLackBecomesThePlansDefault_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("offered, kept") << qint64(5) << qint64(5);
        // 30 is not offered on the free plan, so it gives way to the 7 passed as that user's
        // default. The row above keeps 5, which differs from 7, so a plain overwrite with the
        // default would fail there.
        QTest::newRow("a pro period on the free plan") << qint64(30) << qint64(7);
    }
    void storedRetentionTheChoicesLackBecomesThePlansDefault()
    {
        QFETCH(qint64, stored);
        QFETCH(qint64, expected);
        Settings settings;
        settings.setRetentionDays(stored);
        // followUser is not called first: the choices checked against are those of the user handed
        // in.
        settings.normalizeRetentionForUser(userOnPlan(QStringLiteral("free"), 7));
        QCOMPARE(settings.retentionDays(), expected);
        QCOMPARE(Preferences::retentionDays(), expected);
    }

    // Every switch writes the store at once and notifies, also when the value stays.
    void switchesWriteThroughAndNotify_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::newRow("auto copy") << QByteArray("autoCopyLink");
        QTest::newRow("notify") << QByteArray("notifyOnComplete");
        QTest::newRow("receipt") << QByteArray("sendEmailReceipt");
        QTest::newRow("keep awake") << QByteArray("keepAwakeWhileUploading");
    }
    void switchesWriteThroughAndNotify()
    {
        QFETCH(QByteArray, property);
        Settings settings;
        // A name that Settings lacks gives index -1 and an invalid QMetaProperty, which fails the
        // notify signal check below before a spy is made from it.
        const QMetaProperty meta =
            settings.metaObject()->property(settings.metaObject()->indexOfProperty(property));
        QVERIFY(meta.hasNotifySignal());
        QSignalSpy notified(&settings, meta.notifySignal());
        // Starting from the opposite of the current value makes the first write a real change,
        // whichever way the switch is set by default.
        const bool flipped = !settings.property(property).toBool();
        QVERIFY(settings.setProperty(property, flipped));
        QVERIFY(settings.setProperty(property, flipped));
        QCOMPARE(notified.count(), 2);
        QCOMPARE(Settings().property(property).toBool(), flipped); // read back from the store
    }

    void rateCapOutsideTheChoicesReadsAsNone()
    {
        Settings settings;
        QSignalSpy changed(&settings, &Settings::uploadRateCapChanged);
        const int offered = Settings::uploadRateCapChoices().last();
        settings.setUploadRateCap(offered);
        QCOMPARE(settings.uploadRateCap(), offered);
        // Relies on offered + 1 not being a choice itself. The value is not rounded to the nearest
        // choice but falls to 0.
        settings.setUploadRateCap(offered + 1);
        QCOMPARE(settings.uploadRateCap(), 0);
        QCOMPARE(changed.count(), 2);
    }

private:
    // As a member it outlives all the tests; the directory is removed when the test object is
    // destroyed.
    QTemporaryDir m_config;
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
