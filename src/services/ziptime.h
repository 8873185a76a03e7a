#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace corvex {

// A time as an archive entry holds it. Taken from the files and written in UTC, never from the clock or in
// the machine's time zone, so that the same folder gives the same bytes anywhere, at any time.
class ZipTime
{
public:
    // The range both of an entry's time fields hold: the DOS date starts at 1980-01-01 00:00; the extended
    // timestamp counts seconds in 32 signed bits, up to 2038-01-19 03:14:07 UTC. A time outside (a file
    // dated 1970 by a clock never set, one from the far future) is clamped, so that both fields hold the same
    // time and the archive's own date, read back from them, is one they can hold.
    static constexpr qint64 earliest = 315532800;
    static constexpr qint64 latest = 2147483647;

    explicit ZipTime(qint64 secondsSinceEpoch);

    // The DOS time and date fields. ZIP writers usually fill them in local time, which would make the
    // bytes depend on the zone: these are in UTC, two-second steps.
    quint16 dosTime() const;
    quint16 dosDate() const;
    // The body of the extended timestamp extra field with the modification time alone, the same in the
    // local and the central header: the exact time that unzip gives the unpacked files.
    QByteArray extendedTimestamp() const;

    static constexpr quint16 extendedTimestampId = 0x5455; // "UT"

private:
    qint64 m_seconds;
};

} // namespace corvex
