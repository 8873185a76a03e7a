/*
 * Turns each newly assigned list into single row inserts, moves, changes and removals instead of a
 * model reset, so views can keep the rows that stay. Transfers are matched by id. The copied and
 * revoking marks are ids held beside the rows and compared when a row is read, so they follow a
 * transfer as it moves and may name one that is not listed.
 */
#include "transferlistmodel.h"

#include <utility>

namespace corvex {

TransferListModel::TransferListModel(QObject* parent) : QAbstractListModel(parent) {}

void TransferListModel::setTransfers(const QList<Transfer>& all)
{
    // The list is cut to its first maximumCount entries; a shorter one is taken whole.
    const QList<Transfer> transfers = all.mid(0, maximumCount);
    const qsizetype oldCount = m_transfers.size();
    // Rows before `row` already match; each step brings the wanted transfer to `row`.
    for (qsizetype row = 0; row < transfers.size(); ++row) {
        const Transfer& wanted = transfers.at(row);
        // The search starts at `row` because the rows before it are settled. Going from A, B, C to
        // D, A, C: D is inserted at 0, A already stands at 1, C moves from 3 to 2, and B is left
        // at 3 to be removed.
        const qsizetype found = rowOf(wanted.id, row);
        if (found < 0) {
            beginInsertRows(QModelIndex(), int(row), int(row));
            m_transfers.insert(row, wanted);
            endInsertRows();
            continue;
        }
        if (found != row) {
            // `found` is greater than `row` here, so the move goes upwards and the destination is
            // the final row itself. A downward move would need the row after it.
            beginMoveRows(QModelIndex(), int(found), int(found), QModelIndex(), int(row));
            m_transfers.move(found, row);
            endMoveRows();
        }
        // A row that merely moved is not reported as changed. With no roles named, the signal
        // covers all of them.
        if (m_transfers.at(row) != wanted) {
            m_transfers[row] = wanted;
            emit dataChanged(index(int(row)), index(int(row)));
        }
    }
    // What is left after the wanted rows is what the new list no longer holds.
    if (m_transfers.size() > transfers.size()) {
        // The last row is inclusive: going from 5 rows to 3 removes rows 3 to 4.
        beginRemoveRows(QModelIndex(), int(transfers.size()), int(m_transfers.size() - 1));
        m_transfers.resize(transfers.size());
        endRemoveRows();
    }
    // One insert and one removal cancel out, and then the count is not announced.
    if (m_transfers.size() != oldCount)
        emit countChanged();
}

int TransferListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a row has no children.
    return parent.isValid() ? 0 : int(m_transfers.size());
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const
{
    // This also rejects a row out of range, which at() below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Transfer& transfer = m_transfers.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return transfer.title;
    case IdRole:
        return transfer.id;
    case DownloadUrlRole:
        return transfer.downloadUrl;
    case IsExpiredRole:
        return transfer.isExpired;
    case SubtitleRole:
        return transfer.subtitle();
    case TransferRole:
        return QVariant::fromValue(transfer);
    case IsCopiedRole:
        // An empty mark equals no id, so without a mark this is false.
        return m_copiedTransferId == transfer.id;
    case IsRevokingRole:
        return m_revokingTransferId == transfer.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> TransferListModel::roleNames() const
{
    return {
        {IdRole, "transferId"},       {TitleRole, "title"},           {DownloadUrlRole, "downloadUrl"},
        {IsExpiredRole, "isExpired"}, {SubtitleRole, "subtitle"},     {TransferRole, "transfer"},
        {IsCopiedRole, "isCopied"},   {IsRevokingRole, "isRevoking"},
    };
}

void TransferListModel::setCopiedTransferId(std::optional<qint64> id)
{
    moveMark(m_copiedTransferId, id, IsCopiedRole);
}

void TransferListModel::setRevokingTransferId(std::optional<qint64> id)
{
    moveMark(m_revokingTransferId, id, IsRevokingRole);
}

void TransferListModel::moveMark(std::optional<qint64>& mark, std::optional<qint64> id, Role role)
{
    if (mark == id)
        return;
    // The mark changes before the signals, because a view reads data() again in response. Moving
    // it from 7 to 9 reports the rows of both; an empty or unlisted id is skipped.
    const std::optional<qint64> previous = std::exchange(mark, id);
    for (const std::optional<qint64>& changed : {previous, id}) {
        const qsizetype row = changed ? rowOf(*changed, 0) : -1;
        if (row >= 0)
            emit dataChanged(index(int(row)), index(int(row)), {role});
    }
}

qsizetype TransferListModel::rowOf(qint64 id, qsizetype from) const
{
    for (qsizetype row = from; row < m_transfers.size(); ++row) {
        if (m_transfers.at(row).id == id)
            return row;
    }
    return -1;
}

} // namespace corvex
