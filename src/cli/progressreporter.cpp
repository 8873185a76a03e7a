#include "cli/progressreporter.h"

#include "cli/progressline.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace corvex {

namespace {

// A bar redrawn more often only flickers; a log line more often only lengthens the log.
constexpr std::chrono::milliseconds barInterval{100};
constexpr std::chrono::milliseconds lineInterval{1000};
constexpr int defaultColumns = 80;

} // namespace

ProgressReporter::ProgressReporter(std::FILE* stream, Style style) : m_stream(stream), m_style(style) {}

ProgressReporter::ProgressReporter(std::FILE* stream)
    : ProgressReporter(stream, ::isatty(::fileno(stream)) ? Style::bar : Style::lines)
{}

int ProgressReporter::columns() const
{
    winsize size{};
    if (::ioctl(::fileno(m_stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return defaultColumns;
}

void ProgressReporter::report(const UploadProgressSnapshot& snapshot)
{
    const Clock::time_point now = Clock::now();
    const bool news = snapshot.phase.kind() != m_lastPhase || snapshot.currentFileIndex != m_lastFileIndex;
    const auto interval = m_style == Style::bar ? barInterval : lineInterval;
    if (!news && m_lastShown && now - *m_lastShown < interval)
        return;
    m_lastShown = now;
    m_lastPhase = snapshot.phase.kind();
    m_lastFileIndex = snapshot.currentFileIndex;
    if (m_style == Style::bar) {
        // Back to the line's start, the new line, and the rest of the old one erased.
        const QByteArray line = progressline::bar(snapshot, columns()).toUtf8();
        std::fprintf(m_stream, "\r%s\x1b[K", line.constData());
        m_barDrawn = true;
    } else {
        std::fprintf(m_stream, "%s\n", progressline::plain(snapshot).toUtf8().constData());
    }
    std::fflush(m_stream);
}

void ProgressReporter::finish()
{
    if (!m_barDrawn)
        return;
    std::fputs("\r\x1b[K", m_stream);
    std::fflush(m_stream);
    m_barDrawn = false;
}

} // namespace corvex
