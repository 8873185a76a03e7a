/*
 * Builds the two upload phases that carry data and turns a snapshot's raw numbers into display
 * values. A phase's kind alone decides whether it is active. Nothing is cached: the display values
 * are computed afresh from the snapshot's fields.
 */
#include "uploadstate.h"

#include <cmath>

namespace corvex {

UploadPhase UploadPhase::completed(const Transfer& transfer)
{
    UploadPhase phase(Kind::Completed);
    phase.m_transfer = transfer;
    return phase;
}

UploadPhase UploadPhase::failed(const QString& message)
{
    UploadPhase phase(Kind::Failed);
    phase.m_message = message;
    return phase;
}

bool UploadPhase::isActive() const
{
    switch (m_kind) {
    case Kind::Preparing:
    case Kind::Uploading:
    case Kind::WaitingForNetwork:
    case Kind::Assembling:
    case Kind::Finalizing:
    case Kind::Paused:
        return true;
    case Kind::Idle:
    case Kind::Completed:
    case Kind::Failed:
        return false;
    }
    // The switch has no default, so a compiler can warn about an unlisted kind; this return covers
    // values outside the enum.
    return false;
}

int UploadProgressSnapshot::percentInt() const
{
    // NaN needs its own test: NaN < 0 is false, and converting NaN to int is undefined.
    if (std::isnan(fractionCompleted) || fractionCompleted < 0)
        return 0;
    return int(std::round(std::min(fractionCompleted, 1.0) * 100)); // std::round: halves away from zero
}

QString UploadProgressSnapshot::formattedSpeed() const
{
    // Negated so that NaN also gives an empty text.
    if (!(speedBytesPerSecond > 1))
        return {};
    // asprintf ignores the locale, so the decimal point stays "." as the panel expects.
    const double megabytesPerSecond = speedBytesPerSecond / (1024.0 * 1024.0);
    // 104448 bytes/s is about 0.0996 MB/s, so it falls through and prints as "102 KB/s".
    if (megabytesPerSecond >= 0.1)
        return QString::asprintf("%.1f MB/s", megabytesPerSecond);
    return QString::asprintf("%.0f KB/s", speedBytesPerSecond / 1024.0);
}

QString UploadProgressSnapshot::formattedProgressBytes() const
{
    if (totalBytes < 1)
        return {};
    return Transfer::formatByteCount(bytesUploaded) + QStringLiteral(" / ") +
           Transfer::formatByteCount(totalBytes);
}

} // namespace corvex
