#pragma once

#include <QString>

namespace corvex {

// The desktop's clipboard and default browser, as the transfer actions use them.
class DesktopServices
{
public:
    DesktopServices() = delete;

    // Replaces the clipboard's contents with `text` as plain text only; on X11 the primary selection gets it
    // too, so a middle click pastes the link as well.
    static void copyToPasteboard(const QString& text);
    // Opens an http or https address in the default browser and says whether it was handed over. Any other
    // scheme (file:, a custom handler, a relative text) is refused: the addresses come from the network and
    // must not launch local programs or files.
    static bool openURL(const QString& text);
};

} // namespace corvex
