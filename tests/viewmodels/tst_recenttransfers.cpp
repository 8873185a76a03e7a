// The recent transfers feature on its own, without the keyring or the service: a created transfer joins
// the list within its limit, and the copied mark follows the last copy and goes after its time. The
// clipboard is the offscreen platform's.

#include "services/apiclient.h"
#include "viewmodels/preferences.h"
#include "viewmodels/recenttransfers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvex;
using namespace std::chrono_literals;

namespace {

Transfer transferWithId(qint64 id)
{
    Transfer transfer;
    transfer.id = id;
    transfer.title = QStringLiteral("t%1").arg(id);
    transfer.downloadUrl = QStringLiteral("https://s.example/d/%1").arg(id);
    return transfer;
}

QList<Transfer> transfersWithIds(const QList<qint64>& ids)
{
    QList<Transfer> transfers;
    for (const qint64 id : ids)
        transfers.append(transferWithId(id));
    return transfers;
}

QList<qint64> idsOf(const QList<Transfer>& transfers)
{
    QList<qint64> ids;
    for (const Transfer& transfer : transfers)
        ids.append(transfer.id);
    return ids;
}

} // namespace

class TestRecentTransfers : public QObject
{
    Q_OBJECT

private slots:
    // The preferences go to a store of the test's own.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }
    void init()
    {
        QSettings().clear();
        QGuiApplication::clipboard()->clear();
    }

    void createdTransferGoesFirstWithinTheLimit_data()
    {
        QTest::addColumn<QList<qint64>>("listed");
        QTest::addColumn<qint64>("created");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("empty list") << QList<qint64>{} << qint64(9) << QList<qint64>{9};
        QTest::newRow("full list drops its last")
            << QList<qint64>{1, 2, 3, 4, 5} << qint64(9) << QList<qint64>{9, 1, 2, 3, 4};
        QTest::newRow("listed already moves first")
            << QList<qint64>{1, 2, 3} << qint64(2) << QList<qint64>{2, 1, 3};
    }
    void createdTransferGoesFirstWithinTheLimit()
    {
        QFETCH(QList<qint64>, listed);
        QFETCH(qint64, created);
        QFETCH(QList<qint64>, expected);
        Preferences::setAutoCopyLink(false);
        APIClient client(QUrl(QStringLiteral("http://127.0.0.1:9")));
        RecentTransfers transfers(client);
        transfers.setTransfers(transfersWithIds(listed));
        QSignalSpy changed(&transfers, &RecentTransfers::transfersChanged);

        transfers.addCreatedTransfer(transferWithId(created));
        QCOMPARE(idsOf(transfers.transfers()), expected);
        QCOMPARE(transfers.transferModel()->rowCount(), expected.size());
        QCOMPARE(changed.count(), 1);
        QVERIFY(transfers.refreshedWithin(1min));
        QVERIFY(!transfers.copiedTransferId());
    }

    void createdTransfersLinkIsCopiedWhenWanted()
    {
        Preferences::setAutoCopyLink(true);
        APIClient client(QUrl(QStringLiteral("http://127.0.0.1:9")));
        RecentTransfers transfers(client);
        transfers.addCreatedTransfer(transferWithId(4));
        QTRY_COMPARE(transfers.copiedTransferId(), std::optional<qint64>(4));
        QCOMPARE(QGuiApplication::clipboard()->text(), transferWithId(4).downloadUrl);
    }

    // Each copy moves the mark and restarts its time, so an earlier copy's time never clears a later mark.
    void copiedMarkFollowsTheLastCopyAndGoesAfterItsTime()
    {
        APIClient client(QUrl(QStringLiteral("http://127.0.0.1:9")));
        RecentTransfers transfers(client);
        transfers.setTransfers(transfersWithIds({1, 2}));
        QSignalSpy marked(&transfers, &RecentTransfers::copiedTransferIdChanged);

        transfers.copyLink(transfers.transfers().at(0));
        QTRY_COMPARE(transfers.copiedTransferId(), std::optional<qint64>(1));
        transfers.copyLink(transfers.transfers().at(1));
        QTRY_COMPARE(transfers.copiedTransferId(), std::optional<qint64>(2));
        QCOMPARE(QGuiApplication::clipboard()->text(), transferWithId(2).downloadUrl);
        QCOMPARE(marked.count(), 2);

        // Gone after its time: a generous bound, as the machine may be busy.
        QTRY_VERIFY_WITH_TIMEOUT(!transfers.copiedTransferId(),
                                 4 * RecentTransfers::copiedBadgeDuration.count());
        QCOMPARE(marked.count(), 3);
    }

private:
    QTemporaryDir m_config;
};

QTEST_MAIN(TestRecentTransfers)
#include "tst_recenttransfers.moc"
