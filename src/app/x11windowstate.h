#pragma once

class QWindow;

namespace corvex {

// Keeps a window out of the task list and the pager on X11, where Qt has no flag for it: a tool window
// still gets a task-list button from most panels. Call it before each show(), while the window is
// unmapped; Qt adds its own states to these as it maps the window. Does nothing on other platforms.
void skipTaskbarAndPager(QWindow& window);

} // namespace corvex
