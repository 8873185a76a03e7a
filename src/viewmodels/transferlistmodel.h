#pragma once

#include "models/transfer.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace corvex {

// The recent transfers as a list model, with what each row shows: the transfer, and whether its link was
// just copied or it is being revoked. It keeps the first `maximumCount` transfers of a list. A new list is
// applied row by row (moves, inserts, removals and changed rows), never as a reset, so a row that keeps its
// transfer keeps its delegate, and with it the hover and the revoke confirmation the view holds there.
class TransferListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int maximumCount READ maximumCountValue CONSTANT)

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        DownloadUrlRole,
        IsExpiredRole,
        SubtitleRole,
        TransferRole,
        IsCopiedRole,
        IsRevokingRole,
    };
    Q_ENUM(Role)

    // The recent transfers shown, and asked of the service.
    static constexpr int maximumCount = 5;

    explicit TransferListModel(QObject* parent = nullptr);

    const QList<Transfer>& transfers() const { return m_transfers; }
    // Makes the rows equal to the first `maximumCount` of `transfers`, in its order, matching rows to
    // transfers by id.
    void setTransfers(const QList<Transfer>& transfers);
    // The transfer whose link was just copied, and the one being revoked; none when there is none.
    void setCopiedTransferId(std::optional<qint64> id);
    void setRevokingTransferId(std::optional<qint64> id);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    static int maximumCountValue() { return maximumCount; }
    qsizetype rowOf(qint64 id, qsizetype from) const;
    // Moves a mark from one transfer to another, telling the rows of both.
    void moveMark(std::optional<qint64>& mark, std::optional<qint64> id, Role role);

    QList<Transfer> m_transfers;
    std::optional<qint64> m_copiedTransferId;
    std::optional<qint64> m_revokingTransferId;
};

} // namespace corvex
