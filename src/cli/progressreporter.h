#pragma once

#include "models/uploadstate.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <optional>

namespace corvex {

// Shows an upload's progress on a stream, standard error in practice: on a terminal one line redrawn in
// place (progressline::bar), elsewhere a plain line at most about once a second, so that a log stays short.
// A new phase or file is shown at once either way.
class ProgressReporter
{
public:
    enum class Style
    {
        bar,
        lines
    };
    using Clock = std::chrono::steady_clock;

    ProgressReporter(std::FILE* stream, Style style);
    // A bar when `stream` is a terminal.
    explicit ProgressReporter(std::FILE* stream);
    ~ProgressReporter() { finish(); }
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    void report(const UploadProgressSnapshot& snapshot);
    // Clears the bar, so that what is written next starts on a clean line.
    void finish();

private:
    int columns() const;

    std::FILE* m_stream;
    Style m_style;
    std::optional<Clock::time_point> m_lastShown;
    UploadPhase::Kind m_lastPhase = UploadPhase::Kind::Idle;
    qint64 m_lastFileIndex = -1;
    bool m_barDrawn = false;
};

} // namespace corvex
