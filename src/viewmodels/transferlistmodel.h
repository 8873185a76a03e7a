#pragma once

#include "models/transfer.h"

#include <QAbstractListModel>
#include <QList>

namespace corvex {

// The recent transfers as a list model. A new list is applied row by row (moves, inserts, removals and
// changed rows), never as a reset, so a row that keeps its transfer keeps its delegate, and with it the
// hover and the revoke confirmation the view holds there.
class TransferListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        DownloadUrlRole,
        IsExpiredRole,
        SubtitleRole,
        TransferRole,
    };
    Q_ENUM(Role)

    explicit TransferListModel(QObject* parent = nullptr);

    const QList<Transfer>& transfers() const { return m_transfers; }
    // Makes the rows equal to `transfers`, in its order, matching rows to transfers by id.
    void setTransfers(const QList<Transfer>& transfers);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    qsizetype rowOf(qint64 id, qsizetype from) const;

    QList<Transfer> m_transfers;
};

} // namespace corvex
