#pragma once

#include <QMenu>

#include <functional>
#include <memory>

namespace corvex {

// What the items of the tray icon's menu do.
struct StatusMenuActions
{
    std::function<void()> openPopover;
    std::function<void()> uploadFiles;
    std::function<void()> uploadFolder;
    std::function<void()> openWeb;
    std::function<void()> quit;
};

// The tray icon's context menu: "Open Corvex", "Upload Files…", "Upload Folder…", "Open Website", a
// separator, "Quit Corvex" (Ctrl+Q). Some hosts open it on a left click too, so its first item is the way
// to the popover there: it shows the popover and never hides it.
std::unique_ptr<QMenu> makeStatusMenu(const StatusMenuActions& actions);

} // namespace corvex
