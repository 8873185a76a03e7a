// The recent transfers model: a new list is applied row by row, so rows that keep their transfer keep
// their place in the view (persistent indexes follow them), and the model stays consistent throughout.

#include "viewmodels/transferlistmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace corvex;

namespace {

// The same id and prefix give equal transfers, so whole lists can be compared with ==. Another
// prefix gives the same id with a different title, which is how a test makes a row change without
// moving it.
QList<Transfer> transfersWithIds(const QList<qint64>& ids, const QString& titlePrefix = QStringLiteral("t"))
{
    QList<Transfer> transfers;
    for (const qint64 id : ids) {
        Transfer transfer;
        transfer.id = id;
        transfer.title = titlePrefix + QString::number(id);
        transfer.downloadUrl = QStringLiteral("https://s.example/d/%1").arg(id);
        transfers.append(transfer);
    }
    return transfers;
}

} // namespace

// Most tests follow one pattern: fill the model, attach spies, then call a setter again, so that
// the signals counted belong to the update and not to the first fill.
class TestTransferListModel : public QObject
{
    Q_OBJECT

private slots:
    void newListIsAppliedInPlace_data()
    {
        QTest::addColumn<QList<qint64>>("before");
        QTest::addColumn<QList<qint64>>("after");
        QTest::addColumn<bool>("resets");
        QTest::newRow("from empty") << QList<qint64>{} << QList<qint64>{1, 2, 3} << false;
        QTest::newRow("to empty") << QList<qint64>{1, 2, 3} << QList<qint64>{} << false;
        QTest::newRow("same") << QList<qint64>{1, 2, 3} << QList<qint64>{1, 2, 3} << false;
        // Five rows before and after: 9 comes in at the top and 5 goes from the end, so the count
        // is unchanged and countChanged must stay silent.
        QTest::newRow("new first, last dropped")
            << QList<qint64>{1, 2, 3, 4, 5} << QList<qint64>{9, 1, 2, 3, 4} << false;
        QTest::newRow("middle removed") << QList<qint64>{1, 2, 3} << QList<qint64>{1, 3} << false;
        // All four transfers are kept, so four persistent indexes have to follow. The one on 4,
        // for example, goes from row 3 to row 0.
        QTest::newRow("reordered") << QList<qint64>{1, 2, 3, 4} << QList<qint64>{4, 2, 1, 3} << false;
        // No id is shared, so no row is followed here; the row checks the final list and a single
        // countChanged for 2 becoming 3.
        QTest::newRow("all replaced") << QList<qint64>{1, 2} << QList<qint64>{7, 8, 9} << false;
        // The old row of 2 can stand for one of the two new ones, and the other has to be
        // inserted. Matching by id alone must not fold the two into one row.
        QTest::newRow("duplicates kept as listed") << QList<qint64>{1, 2} << QList<qint64>{2, 2, 1} << false;
    }
    void newListIsAppliedInPlace()
    {
        QFETCH(QList<qint64>, before);
        QFETCH(QList<qint64>, after);
        TransferListModel model;
        // Checks the model's consistency on every signal it emits and reports a violation as a
        // test failure. Attached while the model is empty, it watches the first fill too.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTransfers(transfersWithIds(before));

        // Each kept transfer's row, followed across the update.
        QList<QPair<qint64, QPersistentModelIndex>> followed;
        for (int row = 0; row < model.rowCount(); ++row) {
            // before[row] matches the model's row because no list in the table is longer than the
            // model's limit. Transfers missing from the new list are left out, as removing their
            // rows makes their indexes invalid.
            if (after.contains(before[row]))
                followed.append({before[row], QPersistentModelIndex(model.index(row))});
        }
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counts(&model, &TransferListModel::countChanged);

        model.setTransfers(transfersWithIds(after));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(model.transfers(), transfersWithIds(after));
        // One signal for the whole update, however many rows come and go: 3 to 2 rows gives 1,
        // while 5 to 5 gives 0.
        QCOMPARE(counts.size(), before.size() == after.size() ? 0 : 1);
        for (const auto& [id, index] : followed) {
            QVERIFY(index.isValid());
            // Reading the id through the old index proves that the row was moved or left in place,
            // not removed and inserted again, which would have made the index invalid.
            QCOMPARE(index.data(TransferListModel::IdRole).toLongLong(), id);
        }
    }

    void changedRowsReportTheirNewData()
    {
        TransferListModel model;
        model.setTransfers(transfersWithIds({1, 2}));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Transfer 1 is equal to the one listed, so row 0 must not be reported; 2 keeps its id and
        // place but gets a new title.
        model.setTransfers(transfersWithIds({1}) + transfersWithIds({2}, QStringLiteral("renamed ")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].value<QModelIndex>().row(), 1);
        QCOMPARE(model.index(1).data(TransferListModel::TitleRole).toString(), QStringLiteral("renamed 2"));
    }

    void rolesCarryWhatARowShows()
    {
        TransferListModel model;
        Transfer transfer = transfersWithIds({42}).first();
        transfer.isExpired = true;
        transfer.filesCount = 2;
        transfer.totalSize = 1500;
        transfer.createdAt = QStringLiteral("2025-03-04T10:00:00Z");
        model.setTransfers({transfer});
        const QModelIndex row = model.index(0);
        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(names.value(TransferListModel::IdRole), QByteArray("transferId"));
        QCOMPARE(row.data(TransferListModel::IdRole).toLongLong(), 42);
        QCOMPARE(row.data(TransferListModel::TitleRole).toString(), QStringLiteral("t42"));
        QCOMPARE(row.data(TransferListModel::IsExpiredRole).toBool(), true);
        // Compared with the transfer's own subtitle(), so its wording can change without touching
        // this test.
        QCOMPARE(row.data(TransferListModel::SubtitleRole).toString(), transfer.subtitle());
        QCOMPARE(row.data(TransferListModel::TransferRole).value<Transfer>(), transfer);
    }

    // The list shows the most recent transfers only, however many it is handed.
    void keepsTheFirstRowsOfALongerList()
    {
        TransferListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTransfers(transfersWithIds({1, 2, 3, 4, 5, 6, 7}));
        QCOMPARE(model.rowCount(), TransferListModel::maximumCount);
        QCOMPARE(model.transfers(), transfersWithIds({1, 2, 3, 4, 5}));
        // 5 is in the list handed over but sixth in it, so with 9 in front it falls past the limit
        // and leaves.
        model.setTransfers(transfersWithIds({9, 1, 2, 3, 4, 5}));
        QCOMPARE(model.transfers(), transfersWithIds({9, 1, 2, 3, 4}));
        // The limit is also readable as a property by name, and the two must agree.
        QCOMPARE(model.property("maximumCount").toInt(), TransferListModel::maximumCount);
    }

    // A mark moves from row to row: the row that had it and the row that gets it are told, no other.
    void copiedAndRevokingMarksMoveBetweenRows_data()
    {
        QTest::addColumn<int>("role");
        QTest::newRow("copied") << int(TransferListModel::IsCopiedRole);
        QTest::newRow("revoking") << int(TransferListModel::IsRevokingRole);
    }
    void copiedAndRevokingMarksMoveBetweenRows()
    {
        QFETCH(int, role);
        // Both marks follow the same rules, so one test body serves them, with the role choosing
        // the setter.
        const auto mark = [role](TransferListModel& model, std::optional<qint64> id) {
            if (role == TransferListModel::IsCopiedRole)
                model.setCopiedTransferId(id);
            else
                model.setRevokingTransferId(id);
        };
        const auto markedRows = [role](const TransferListModel& model) {
            QList<int> rows;
            for (int row = 0; row < model.rowCount(); ++row) {
                if (model.index(row).data(role).toBool())
                    rows.append(row);
            }
            return rows;
        };
        // Takes the first row of each signal's range, so the checks below expect a separate signal
        // per row, in the order given.
        const auto changedRows = [](const QSignalSpy& spy) {
            QList<int> rows;
            for (const QList<QVariant>& arguments : spy)
                rows.append(arguments.at(0).value<QModelIndex>().row());
            return rows;
        };
        TransferListModel model;
        model.setTransfers(transfersWithIds({1, 2, 3}));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        mark(model, 2);
        QCOMPARE(markedRows(model), QList<int>{1});
        QCOMPARE(changedRows(changed), QList<int>{1});
        // The third argument of dataChanged lists the changed roles. It must name this mark's role
        // alone; an empty list would mean that all roles may have changed.
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{role});
        changed.clear();
        mark(model, 3);
        QCOMPARE(markedRows(model), QList<int>{2});
        // Row 1 loses the mark and row 2 gets it. The extra parentheses keep the comma inside the
        // braces from splitting the macro's arguments.
        QCOMPARE(changedRows(changed), (QList<int>{1, 2}));
        changed.clear();
        mark(model, 3);
        QCOMPARE(changed.size(), 0);
        // A transfer that is not listed yet carries its mark once it is.
        mark(model, 7);
        QCOMPARE(markedRows(model), QList<int>{});
        // No setter is called again here: the model has kept the id 7, not a row number, so the
        // mark shows as soon as 7 arrives at row 0.
        model.setTransfers(transfersWithIds({7, 1}));
        QCOMPARE(markedRows(model), QList<int>{0});
        mark(model, std::nullopt);
        QCOMPARE(markedRows(model), QList<int>{});
    }
};

QTEST_GUILESS_MAIN(TestTransferListModel)
#include "tst_transferlistmodel.moc"
