// corvex-localservice: a local file-transfer service for running and testing Corvex.

#include "connectionserver.h"
#include "service.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace corvex::localservice;

namespace {

constexpr const char* kUsage =
    "usage: corvex-localservice --data-dir DIR [--host 127.0.0.1] [--port 0] [--dev]\n"
    "                           [--public-url URL] [--allow-remote]\n"
    "  --data-dir DIR   database, chunks and files (created with mode 0700)\n"
    "  --host HOST      address to listen on (default 127.0.0.1; others need --allow-remote)\n"
    "  --port PORT      port to listen on (default 0: a free port)\n"
    "  --dev            enable the /__dev/ hooks for tests\n"
    "  --public-url URL origin of download links (default: the listening address)\n";

struct CommandLine
{
    std::string host = "127.0.0.1";
    int port = 0;
    // Has no default: parseCommandLine exits with a usage error if it is missing or empty, so main
    // may dereference it unchecked.
    std::optional<std::filesystem::path> dataDir;
    bool dev = false;
    bool allowRemote = false;
    std::string publicUrl;
};

// Exit status 2 marks a bad command line, as opposed to the 1 that main returns for failures while
// starting or running.
[[noreturn]] void usageError(const std::string& message)
{
    std::cerr << "corvex-localservice: " << message << "\n" << kUsage;
    std::exit(2);
}

// Options take their value either as the next argument or after an equals sign, and a repeated
// option overrides the earlier one. Help and errors end the process from inside, so a returned
// CommandLine has passed these checks.
CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign, so a value may contain more of them:
        // "--data-dir=/tmp/a=b" becomes "--data-dir" and "/tmp/a=b".
        if (const std::size_t equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = argument.substr(equals + 1);
            argument.resize(equals);
        }
        // Taking the next argument advances the loop's own index, so it is not read again as an
        // option. Call this at most once per option.
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                usageError(argument + " needs a value");
            return argv[++i];
        };
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (argument == "--host") {
            line.host = value();
        } else if (argument == "--port") {
            const std::string text = value();
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            // strtol reports no error for empty text, hence the separate test. Leftover
            // characters, as in "80x", show at end, and a number too large for long comes back as
            // the largest long, which the range check refuses.
            if (text.empty() || *end != '\0' || port < 0 || port > 65535)
                usageError("--port must be a number from 0 to 65535");
            line.port = static_cast<int>(port);
        } else if (argument == "--data-dir") {
            line.dataDir = value();
        } else if (argument == "--dev" && !inlineValue) {
            // A switch takes no value: "--dev=1" matches no branch and ends as an unknown
            // argument.
            line.dev = true;
        } else if (argument == "--allow-remote" && !inlineValue) {
            line.allowRemote = true;
        } else if (argument == "--public-url") {
            line.publicUrl = value();
        } else {
            usageError("unknown argument " + argument);
        }
    }
    if (!line.dataDir || line.dataDir->empty())
        usageError("--data-dir is required");
    return line;
}

bool isLoopback(const std::string& host)
{
    return host == "localhost" || host == "::1" ||
           (host.rfind("127.", 0) == 0 && host.find(':') == std::string::npos);
}

// The data directory holds session hashes and users' files: it is private to the user running the service.
void prepareDataDir(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    if (!std::filesystem::is_directory(dir))
        throw std::runtime_error(dir.string() + " is not a directory");
    // An already existing directory keeps its old mode through create_directories, and the umask
    // affects new entries only, so the mode is set explicitly.
    if (::chmod(dir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + dir.string() + " private");
}

} // namespace

int main(int argc, char** argv)
{
    const CommandLine line = parseCommandLine(argc, argv);
    if (!line.allowRemote && !isLoopback(line.host))
        usageError("refusing to listen on " + line.host +
                   ", which is not a loopback address; add --allow-remote "
                   "to serve other machines");
    std::string publicUrl = line.publicUrl;
    if (!publicUrl.empty()) {
        if (publicUrl.rfind("http://", 0) != 0 && publicUrl.rfind("https://", 0) != 0)
            usageError("--public-url must start with http:// or https://");
        // The scheme check above guarantees that the loop meets a character other than a slash, so
        // back() is never called on an empty string.
        while (publicUrl.back() == '/')
            publicUrl.pop_back();
    }

    // Signals are taken by one thread (below), so that a stop runs as ordinary code, never in a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before any thread starts, because new threads inherit the mask. An unblocked
    // thread could take the signal with its default action, ending the process before the watcher
    // sees it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Everything the service writes (database, chunks, files) is for the user running it alone.
    ::umask(077);
    try {
        prepareDataDir(*line.dataDir);
        ConnectionServer server;
        int port = line.port;
        // Binding comes before the service is built because the default origin of download links
        // contains the port, which is not known for port 0 until the system has picked one.
        if (port == 0)
            port = server.bind_to_any_port(line.host);
        else if (!server.bind_to_port(line.host, port))
            port = -1;
        if (port < 0) {
            std::cerr << "corvex-localservice: cannot listen on " << line.host << " port " << line.port
                      << "\n";
            return 1;
        }
        // An IPv6 address needs brackets in a URL to set its colons apart from the port's: host
        // ::1 with port 8080 gives [::1]:8080.
        const std::string hostInUrl =
            line.host.find(':') != std::string::npos ? "[" + line.host + "]" : line.host;
        const std::string listening = "http://" + hostInUrl + ":" + std::to_string(port);

        std::mutex outputMutex;
        // The mutex keeps lines from different threads whole. The flush matters when stdout is a
        // pipe or file, where the line would otherwise sit in the buffer.
        auto announce = [&outputMutex](const std::string& text) {
            std::lock_guard lock(outputMutex);
            std::fputs((text + "\n").c_str(), stdout);
            std::fflush(stdout);
        };
        Service service(ServiceOptions{*line.dataDir, publicUrl.empty() ? listening : publicUrl, line.dev},
                        announce);
        service.install(server);

        std::atomic<bool> finished{false};
        // Waits for a stop signal in slices of 200 ms, so that it also notices when run() returned
        // without one. A timeout gives -1 and loops again; a signal gives its positive number, and
        // requestStop() then makes run() return on the main thread.
        std::thread signalWatcher([&] {
            const timespec slice{0, 200'000'000};
            while (!finished.load()) {
                if (sigtimedwait(&stopSignals, nullptr, &slice) > 0) {
                    server.requestStop();
                    return;
                }
            }
        });
        announce("listening on " + listening);
        server.run();
        // Must be set before the join: if run() ended without a signal, the watcher would
        // otherwise loop on and the join would not return. With the flag set, the wait is about
        // one slice at most.
        finished = true;
        signalWatcher.join();
    } catch (const std::exception& error) {
        std::cerr << "corvex-localservice: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
