#pragma once

#include <QCoroTask>
#include <QString>

namespace corvex {

// The desktop's clipboard and default browser, as the transfer actions use them.
class DesktopServices
{
public:
    DesktopServices() = delete;

    // Replaces the clipboard's contents with `text` as plain text only, and says whether the clipboard holds
    // it then. A Wayland compositor may refuse the offer of a window without the keyboard focus (KWin does),
    // and says so only in its answer, so the answer waits for it.
    static QCoro::Task<bool> copyToPasteboard(QString text);
    // Opens an http or https address in the default browser and says whether it was handed over. Any other
    // scheme (file:, a custom handler, a relative text) is refused: the addresses come from the network and
    // must not launch local programs or files.
    static bool openURL(const QString& text);
};

} // namespace corvex
