/*
 * Turns an upload snapshot into one line of text, either a bar that fits a given number of columns
 * or a plain log line. Both forms take the phase's wording, the file label and the time left from
 * the same helpers, so the two agree on them. Nothing is kept between calls: the result depends on
 * the snapshot and, for the bar, the width. The bar settles its width in a fixed order: facts are
 * dropped first, then the bar shrinks, then the name is cut.
 */
#include "cli/progressline.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace corvex::progressline {

namespace {

constexpr int widestBar = 30;
constexpr int narrowestBar = 10;
// Below this a shortened name says nothing; it is left out.
constexpr int shortestName = 6;

// A kind without a case of its own, Idle among them, reads as "uploading".
QString phaseText(const UploadPhase& phase)
{
    switch (phase.kind()) {
    case UploadPhase::Kind::Preparing:
        return QStringLiteral("preparing");
    case UploadPhase::Kind::WaitingForNetwork:
        return QStringLiteral("waiting for the network");
    case UploadPhase::Kind::Assembling:
        return QStringLiteral("assembling");
    case UploadPhase::Kind::Finalizing:
        return QStringLiteral("creating the transfer");
    default:
        return QStringLiteral("uploading");
    }
}

// The facts after the bar, those that matter most first: a narrow terminal keeps the leading ones.
QStringList figures(const UploadProgressSnapshot& snapshot)
{
    // Padded to three digits, so that the text after it stays put as the number grows: "  7%", "
    // 42%", "100%".
    QStringList parts{QStringLiteral("%1%").arg(snapshot.percentInt(), 3)};
    if (const QString bytes = snapshot.formattedProgressBytes(); !bytes.isEmpty())
        parts.append(bytes);
    // Outside the uploading phase the phase's name stands in for speed and time left.
    if (snapshot.phase.kind() != UploadPhase::Kind::Uploading) {
        parts.append(phaseText(snapshot.phase));
        return parts;
    }
    if (const QString speed = snapshot.formattedSpeed(); !speed.isEmpty())
        parts.append(speed);
    if (const std::optional<qint64> left = secondsLeft(snapshot))
        parts.append(formatDuration(*left) + QStringLiteral(" left"));
    return parts;
}

QString fileLabel(const UploadProgressSnapshot& snapshot)
{
    // A lone file needs no counter. The index counts from 0, so the first of three reads "a.txt
    // (1/3)".
    if (snapshot.totalFiles <= 1)
        return snapshot.currentFileName;
    return QStringLiteral("%1 (%2/%3)")
        .arg(snapshot.currentFileName)
        .arg(snapshot.currentFileIndex + 1)
        .arg(snapshot.totalFiles);
}

QString shortened(const QString& text, int width)
{
    if (text.size() <= width)
        return text;
    // One place is kept for the ellipsis: "holiday-photos.zip" at width 10 becomes "holiday-p…".
    // If the cut would fall inside a surrogate pair, its first half goes too, as half a pair is no
    // character.
    qsizetype cut = width - 1;
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    return text.first(cut) + u'\u2026';
}

QString drawnBar(double fraction, int width)
{
    // Rounded down, so the bar is full only at 1.0: 0.99 of 30 cells fills 29. The clamp keeps
    // both counts from going negative when the fraction is out of range.
    const int filled = std::clamp(int(std::floor(fraction * width)), 0, width);
    return u'[' + QString(filled, u'#') + QString(width - filled, u'-') + u']';
}

} // namespace

QString formatDuration(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    // Minutes within the hour: 3903 seconds are 65 minutes, so 1 hour and 5 minutes, shown as
    // "1:05:03".
    const qint64 minutes = seconds / 60 % 60;
    const QString mmss = QStringLiteral("%1:%2").arg(minutes).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return mmss;
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

std::optional<qint64> secondsLeft(const UploadProgressSnapshot& snapshot)
{
    // The same threshold as the speed shown: a slower one is no speed.
    if (!(snapshot.speedBytesPerSecond > 1) || snapshot.totalBytes <= 0)
        return std::nullopt;
    // More bytes sent than the total counts as nothing left, not as a negative time.
    const qint64 remaining = std::max<qint64>(0, snapshot.totalBytes - snapshot.bytesUploaded);
    // Rounded up, so 0 appears only when nothing remains: 1000 bytes at 300 a second give 4.
    return qint64(std::ceil(double(remaining) / snapshot.speedBytesPerSecond));
}

QString bar(const UploadProgressSnapshot& snapshot, int columns)
{
    const int room = columns - 1;
    QStringList parts = figures(snapshot);
    const auto figuresWidth = [&parts] { return int(parts.join(QStringLiteral("  ")).size()); };
    // Facts that do not fit go from the end, the percentage stays.
    while (parts.size() > 1 && figuresWidth() + narrowestBar + 3 > room)
        parts.removeLast();
    // The bar gives way to the name, down to its narrowest.
    const QString name = fileLabel(snapshot);
    const int wantedName = name.isEmpty() ? 0 : int(name.size()) + 1;
    // The 3 is the two brackets and the space after them. With 50 columns, 20 characters of facts
    // and a 12-character name, 49 - 20 - 3 - 13 leaves a bar of 13; with 80 columns the same sum
    // gives 43, held to 30.
    const int barWidth = std::clamp(room - figuresWidth() - 3 - wantedName, narrowestBar, widestBar);
    QString line = drawnBar(snapshot.fractionCompleted, barWidth) + u' ' + parts.join(QStringLiteral("  "));
    // Measured from the finished line, less the space after the name. Once the bar is at its
    // narrowest this can be less than the name needs, and the name is then shortened or dropped.
    const int nameRoom = room - int(line.size()) - 1;
    if (!name.isEmpty() && nameRoom >= shortestName)
        line = shortened(name, nameRoom) + u' ' + line;
    // Even the narrowest bar with the percentage takes 17 characters, so a smaller terminal gets a
    // cut line. The max matters for 0 columns: left() with a negative length returns the whole
    // string.
    return line.left(std::max(room, 0));
}

QString plain(const UploadProgressSnapshot& snapshot)
{
    QStringList parts{phaseText(snapshot.phase)};
    // Only these two phases show how far they are; for the others the phase's name and the file
    // are enough.
    if (snapshot.phase.kind() == UploadPhase::Kind::Uploading ||
        snapshot.phase.kind() == UploadPhase::Kind::Assembling) {
        parts.append(QString::number(snapshot.percentInt()) + u'%');
        if (const QString bytes = snapshot.formattedProgressBytes(); !bytes.isEmpty())
            parts.append(bytes);
    }
    if (snapshot.phase.kind() == UploadPhase::Kind::Uploading) {
        if (const QString speed = snapshot.formattedSpeed(); !speed.isEmpty())
            parts.append(speed);
        if (const std::optional<qint64> left = secondsLeft(snapshot))
            parts.append(formatDuration(*left) + QStringLiteral(" left"));
    }
    // The name comes last and uncut, since a log line has no width to keep to.
    if (const QString name = fileLabel(snapshot); !name.isEmpty())
        parts.append(name);
    return parts.join(u' ');
}

} // namespace corvex::progressline
