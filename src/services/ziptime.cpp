/*
 * Turns a modification time into the two forms a ZIP entry carries, both from one clamped number
 * of seconds.
 */
#include "ziptime.h"

#include <QDateTime>
#include <QtEndian>

#include <algorithm>

namespace corvex {

ZipTime::ZipTime(qint64 secondsSinceEpoch) : m_seconds(std::clamp(secondsSinceEpoch, earliest, latest)) {}

quint16 ZipTime::dosTime() const
{
    const QTime time = QDateTime::fromSecsSinceEpoch(m_seconds, Qt::UTC).time();
    // 13:45:31 is packed as 13 << 11 | 45 << 5 | 15 and reads back as 13:45:30.
    return quint16(time.hour() << 11 | time.minute() << 5 | time.second() / 2);
}

quint16 ZipTime::dosDate() const
{
    const QDate date = QDateTime::fromSecsSinceEpoch(m_seconds, Qt::UTC).date();
    return quint16((date.year() - 1980) << 9 | date.month() << 5 | date.day());
}

QByteArray ZipTime::extendedTimestamp() const
{
    QByteArray field(5, '\0');
    field[0] = 0x01; // the modification time follows
    qToLittleEndian(qint32(m_seconds), field.data() + 1);
    return field;
}

} // namespace corvex
