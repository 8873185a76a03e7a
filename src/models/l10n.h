#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <concepts>
#include <variant>

namespace corvex {

// Text lookup by key in the embedded translation tables (Qt ID-based .qm files, one per language).
//
// The tables are chosen once at start-up: `installTranslator(QLocale())` picks the table of the user's
// language and keeps the English table behind it, so a key missing from a translation still reads as
// English. The application and the tests call it; until then (and for a key that no table has) every
// lookup yields the key itself. When a QCoreApplication exists the same tables are installed into it as
// well, so qsTrId() in QML sees them.
//
// Formats follow Qt's syntax: %1, %2, ... are the arguments in order; a key that takes a count writes it
// as %Ln (or %n), and the count also picks the plural form of the language. Numbers are written for the
// user's current locale (the default QLocale).
//
// tr() and fmt() may be called from any thread. installTranslator() runs on the main thread (the
// application calls it once at start, before other threads look texts up).
class L10n
{
public:
    using Argument = std::variant<qint64, QString>;

    static QString tr(const char* key);

    template <typename... Args> static QString fmt(const char* key, const Args&... args)
    {
        return formatted(key, QList<Argument>{toArgument(args)...});
    }

    // Chooses the tables for `locale`'s languages; English is always the fallback.
    static void installTranslator(const QLocale& locale);

private:
    static QString formatted(const char* key, const QList<Argument>& arguments);

    template <std::integral T> static Argument toArgument(T value) { return qint64(value); }
    static Argument toArgument(const QString& value) { return value; }
    static Argument toArgument(const char* value) { return QString::fromUtf8(value); }
};

} // namespace corvex
