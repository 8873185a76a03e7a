#pragma once

#include <QString>

namespace corvex {

// Keeps a link on the clipboard after `corvex send` has ended, when no Corvex tray app runs to keep it:
// an X11 or Wayland clipboard is offered by a running program and is gone with it. A small child process,
// in a session of its own and detached from the terminal's output, owns the clipboard until another
// program takes it, then ends (as xclip and wl-copy do).
class ClipboardOwner
{
public:
    ClipboardOwner() = delete;

    // What the child is started with, after "send".
    static constexpr const char* serveArgument = "--serve-clipboard";

    // Whether there is a display whose clipboard a program can own.
    static bool hasDisplay();
    // Starts the child with `text` (through a pipe, never on its command line) and waits until it owns the
    // clipboard; false when it could not take it.
    static bool hand(const QString& text);
    // The child: reads the text from standard input, offers it, says so on file descriptor 3, and runs
    // until the clipboard is taken. Needs no other argument.
    static int serve(int argc, char* argv[]);
};

} // namespace corvex
