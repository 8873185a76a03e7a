/*
 * Turns the arguments after "send" into options, a help text or a usage error, and prints nothing
 * itself: the caller does that and picks the exit status. Qt's parser sorts the arguments as text,
 * but paths and the title are then fetched again as the bytes the shell passed, because a Linux
 * file name need not be valid UTF-8. What can be judged from the command line alone is checked in
 * parse(). Whether the plan offers the chosen days is left to checkRetention(), which is called
 * once the profile is known.
 */
#include "cli/sendoptions.h"

#include "services/localpath.h"
#include "services/rawarguments.h"

#include <QCommandLineParser>
#include <QStringList>

namespace corvex {

namespace {

// Wrapped by hand: Qt prints an application's description as it is.
const QString description = QStringLiteral(
    "Uploads files and folders (a folder as a ZIP archive, as Corvex makes it) with the session of the\n"
    "Corvex tray app, creates the transfer and prints its link on standard output. Progress goes to\n"
    "standard error: a bar redrawn in place on a terminal, else a line about once a second.\n"
    "\n"
    "Sign in with Corvex first (the tray app): the session is the one it keeps in the desktop's keyring.\n"
    "The service is the app's too (CORVEX_BASE_URL, else service_base_url in\n"
    "~/.config/corvex/corvex.conf). Without --days the transfer is kept as long as the app's setting\n"
    "says.\n"
    "\n"
    "The link goes to the clipboard too, unless --no-copy is given. When the tray app runs, it takes the\n"
    "link and keeps it there, and its list of recent transfers shows the new one. When it does not run\n"
    "but a display does, a small background process of corvex keeps the link on the clipboard until\n"
    "something else is copied. Wayland compositors that let only the focused window take the clipboard\n"
    "(GNOME's among them) refuse that process: start the tray app there. Without a display nothing is\n"
    "copied.\n"
    "\n"
    "Ctrl-C or SIGTERM cancels the upload, removes the temporary archives and exits with 130; a folder\n"
    "being zipped is finished first.\n"
    "\n"
    "Exit status:\n"
    "  0    the link was printed\n"
    "  1    the upload or the transfer failed (the reason is on standard error)\n"
    "  2    the command line is wrong, or --days is not offered by your plan\n"
    "  3    not signed in, or the session has expired: sign in with Corvex\n"
    "  130  interrupted\n"
    "\n"
    "Example: corvex send --title \"Holiday photos\" --days 7 ~/Pictures/Holiday report.pdf");

// A title is shown on one line, in the list of the app and in its notifications.
std::optional<QString> checkedTitle(const QByteArray& bytes, QString* error)
{
    // Trimmed before the test for emptiness, so a title of spaces alone is refused as well.
    const QString title = localpath::displayName(bytes).trimmed();
    if (title.isEmpty()) {
        *error = QStringLiteral("--title must not be empty");
        // Each refusal sets the error before returning none, and the caller reads it only in that
        // case.
        return std::nullopt;
    }
    for (const QChar character : title) {
        // Newlines, tabs and escape characters all fall in this category. trimmed() has already
        // taken newlines and tabs off both ends, so one of those found here stands inside the
        // text.
        if (character.category() == QChar::Other_Control) {
            *error = QStringLiteral("--title must be one line of text, without control characters");
            return std::nullopt;
        }
    }
    return title;
}

QString daysList(const QList<int>& days)
{
    QStringList texts;
    for (const int day : days)
        texts.append(QString::number(day));
    return texts.join(QStringLiteral(", "));
}

} // namespace

SendOptions::Parsed SendOptions::parse(int argc, const char* const argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    // Declared by hand rather than with addHelpOption(), and handled below, so that the help comes
    // back to the caller as a value.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Shows this help."));
    const QCommandLineOption titleOption(
        QStringLiteral("title"),
        QStringLiteral("The transfer's title (default: the first item's name, "
                       "with \"(+N)\" for the N others)."),
        QStringLiteral("T"));
    const QCommandLineOption daysOption(QStringLiteral("days"),
                                        QStringLiteral("How many days the transfer stays available: one of "
                                                       "the choices your plan offers in Corvex's settings."),
                                        QStringLiteral("N"));
    const QCommandLineOption noCopyOption(QStringLiteral("no-copy"),
                                          QStringLiteral("Leaves the clipboard alone."));
    parser.addOptions({helpOption, titleOption, daysOption, noCopyOption});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Files and folders to send."),
                                 QStringLiteral("FILE…"));

    // Kept for the whole function: the parser gets the decoded text, and bytesOf() later finds the
    // original bytes for a path or title it returned.
    const RawArguments arguments(argc, argv);
    // parse() only reports a failure, where process() would print it and end the program itself.
    // Unknown options and missing values are caught here, before --help is looked at.
    if (!parser.parse(arguments.text()))
        return UsageError{parser.errorText()};
    // Comes before the check for paths, so that `corvex send --help` works without a file.
    if (parser.isSet(helpOption)) {
        // Qt names the program alone; the subcommand belongs there too.
        QString text = parser.helpText();
        // Everything before the first bracket is the usage prefix with the program's name;
        // replacing it gives "Usage: corvex send [options] FILE…".
        text.replace(0, text.indexOf(u'['), QStringLiteral("Usage: corvex send "));
        return Help{text};
    }

    SendOptions options;
    const QStringList paths = parser.positionalArguments();
    // Callers count on at least one location: the send command takes the first one's name for its
    // progress line.
    if (paths.isEmpty())
        return UsageError{QStringLiteral("nothing to send: name at least one file or folder")};
    // Each path is standardized as bytes and only then made a URL, so a name that does not decode
    // cleanly still leads to its file.
    for (const QString& path : paths)
        options.locations.append(localpath::toURL(localpath::standardized(arguments.bytesOf(path))));
    // A title that was given but is unusable is an error; only a missing --title leaves the field
    // unset, and the items' names then supply one.
    if (parser.isSet(titleOption)) {
        QString error;
        options.title = checkedTitle(arguments.bytesOf(parser.value(titleOption)), &error);
        if (!options.title)
            return UsageError{error};
    }
    if (parser.isSet(daysOption)) {
        bool ok = false;
        const qint64 days = parser.value(daysOption).toLongLong(&ok);
        // The conversion fails for "abc", "7.5", an empty value and numbers too large for 64 bits;
        // the second test refuses 0 and negative numbers. Whether the plan offers the number is
        // not known yet.
        if (!ok || days <= 0)
            return UsageError{QStringLiteral("--days takes a whole number of days, such as 7")};
        options.retentionDays = days;
    }
    options.copyLink = !parser.isSet(noCopyOption);
    return options;
}

// None means the choice is accepted; a text is the refusal to print. With 7 and 30 allowed, 5
// gives "--days 5 is not offered by your plan; choose one of 7, 30".
std::optional<QString> SendOptions::checkRetention(qint64 days, const QList<int>& allowedDays)
{
    if (allowedDays.contains(days))
        return std::nullopt;
    return QStringLiteral("--days %1 is not offered by your plan; choose one of %2")
        .arg(days)
        .arg(daysList(allowedDays));
}

} // namespace corvex
