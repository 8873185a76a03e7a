#pragma once

#include "models/uploadstate.h"

#include <QString>

#include <optional>

namespace corvex::progressline {

// Whole seconds as "0:42" or "1:05:03".
QString formatDuration(qint64 seconds);
// The time the rest of the upload takes at the snapshot's speed; none while the speed is unknown.
std::optional<qint64> secondsLeft(const UploadProgressSnapshot& snapshot);
// The progress of a terminal, redrawn in place: the file's name, a bar, the percentage, the bytes sent of
// all, the speed and the time left, shortened to fit `columns` (the name goes first). Never reaches the
// last column, where some terminals wrap.
QString bar(const UploadProgressSnapshot& snapshot, int columns);
// The same facts as one line of a log, for standard error that is not a terminal.
QString plain(const UploadProgressSnapshot& snapshot);

} // namespace corvex::progressline
