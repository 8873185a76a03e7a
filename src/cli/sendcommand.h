#pragma once

namespace corvex {

// `corvex send FILE…`: uploads with the tray app's session and prints the transfer's link, for terminals
// and scripts. Runs on a QCoreApplication, so it needs no display; see SendOptions for its command line.
class SendCommand
{
public:
    SendCommand() = delete;

    // Whether the command line asks for it: "send" as the first argument.
    static bool isRequested(int argc, const char* const argv[]);
    // The whole command; its exit status (see exitstatus.h).
    static int run(int argc, char* argv[]);
};

} // namespace corvex
