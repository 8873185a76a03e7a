#include "cli/clipboardowner.h"

#include "app/platformguard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <optional>

extern char** environ;

namespace corvex {

namespace {

// Where the child says whether it owns the clipboard: one byte, then end of file.
constexpr int statusDescriptor = 3;
constexpr char owned = 'y';
// A display that does not answer in this time does not get the link.
constexpr int statusTimeoutMs = 10000;
constexpr std::chrono::seconds ownershipCheckInterval{1};

class Pipe
{
public:
    Pipe() { m_valid = ::pipe2(m_ends.data(), O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeReading();
        closeWriting();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool isValid() const { return m_valid; }
    int reading() const { return m_ends[0]; }
    int writing() const { return m_ends[1]; }
    void closeReading() { closeEnd(0); }
    void closeWriting() { closeEnd(1); }

private:
    void closeEnd(int index)
    {
        if (m_valid && m_ends[index] >= 0)
            ::close(m_ends[index]);
        m_ends[index] = -1;
    }

    std::array<int, 2> m_ends{-1, -1};
    bool m_valid = false;
};

bool writeAll(int descriptor, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

// The child's answer on the status pipe, or none when it ended or stayed silent.
std::optional<char> readStatus(int descriptor)
{
    pollfd watched{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, statusTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    char answer = 0;
    if (ready == 1 && ::read(descriptor, &answer, 1) == 1)
        return answer;
    return std::nullopt;
}

} // namespace

bool ClipboardOwner::hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool ClipboardOwner::hand(const QString& text)
{
    Pipe input;
    Pipe status;
    if (!input.isValid() || !status.isValid())
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input.reading(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, status.writing(), statusDescriptor);
    // The terminal's output stays free: `link=$(corvex send …)` must not wait for the child.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A session of its own: closing the terminal, or Ctrl-C in it, leaves the clipboard alone.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    std::array<char*, 4> arguments{const_cast<char*>(program.constData()), const_cast<char*>("send"),
                                   const_cast<char*>(serveArgument), nullptr};
    pid_t child = 0;
    const int failed =
        ::posix_spawn(&child, program.constData(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    input.closeReading();
    status.closeWriting();
    if (failed != 0)
        return false;
    writeAll(input.writing(), text.toUtf8());
    input.closeWriting();
    return readStatus(status.reading()) == owned;
}

int ClipboardOwner::serve(int argc, char* argv[])
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    const QString text = QString::fromUtf8(input.readAll());
    input.close();

    std::optional<PlatformGuard> platformGuard(std::in_place);
    QGuiApplication app(argc, argv);
    platformGuard.reset();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    const bool owns = clipboard->ownsClipboard();
    const char answer = owns ? owned : 'n';
    writeAll(statusDescriptor, QByteArray(1, answer));
    ::close(statusDescriptor);
    if (!owns)
        return 1;
    // Qt announces another owner before it has dropped its own claim (on X11 the owner change and the
    // selection's loss are two events, in either order), so ownership is checked again a moment later, and
    // now and then: a process that lingered would hold a link the user has replaced.
    const auto quitUnlessOwner = [clipboard] {
        if (!clipboard->ownsClipboard())
            QCoreApplication::quit();
    };
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &app, quitUnlessOwner);
    check.start(ownershipCheckInterval);
    QObject::connect(clipboard, &QClipboard::changed, &app, [quitUnlessOwner](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            QTimer::singleShot(0, quitUnlessOwner);
    });
    return app.exec();
}

} // namespace corvex
