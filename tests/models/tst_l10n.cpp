/*
 * Checks the translations at two levels against one fixed list of keys: the .ts sources, read here
 * with a small XML reader, and the compiled tables, asked through the same lookup functions the
 * application uses. The parsed source also serves as the reference for the compiled text. Further
 * tests cover plural choice, number format, argument insertion, fallback to English and lookups
 * during a change of language. The installed translator and the default locale are shared by the
 * whole process, so tests install what they need and US English is put back after each.
 */
#include "models/l10n.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>
#include <QtConcurrent>

#include <atomic>

using namespace corvex;

namespace {

// The keys the application looks up, with the kinds of their arguments in order ("int" counts, "text").
struct CatalogueEntry
{
    // Plain ASCII, so it can go to the lookup functions as it is and become a QString through
    // Latin-1 where the parsed table is searched.
    const char* key;
    // Order matters: the position of a text argument gives the number of its placeholder.
    QStringList arguments;
};

// Has to agree with the tables in both directions: a key missing from a .ts file fails, and so
// does a key found there but not here. A new message therefore needs a line here and a finished
// translation in each language.
const QList<CatalogueEntry> catalogue = {
    {"menu_open_popover", {}},
    {"menu_upload_files", {}},
    {"menu_upload_folder", {}},
    {"menu_open_web", {}},
    {"menu_quit", {}},
    {"upload_files", {}},
    {"file_singular", {}},
    {"file_plural", {"int"}},
    {"error_empty_file", {"text"}},
    {"error_generic", {"text"}},
    {"notif_upload_done_title", {}},
    {"notif_upload_done_body", {"text"}},
    {"notif_upload_failed_title", {}},
    {"notif_action_open", {}},
    {"notif_action_retry", {}},
    {"auth_required_for_drop", {}},
    {"upload_busy_for_drop", {}},
    {"error_file_too_large", {"text", "text"}},
    {"error_no_readable_files", {}},
    {"settings_title", {}},
    {"view_all_transfers", {}},
    {"drop_here_title", {}},
    {"drop_here_subtitle", {}},
    {"preparing_upload", {}},
    {"uploading_file", {}},
    {"waiting_for_network", {}},
    {"assembling_file", {}},
    {"finalizing_transfer", {}},
    {"cancel", {}},
    {"pause", {}},
    {"resume", {}},
    {"upload_paused", {}},
    {"retry", {}},
    {"dismiss", {}},
    {"recent_uploads_header", {}},
    {"empty_state_title", {}},
    {"empty_state_subtitle", {}},
    {"copy_link", {}},
    {"copied_badge", {}},
    {"expired_badge", {}},
    {"confirm_revoke", {}},
    {"open_in_browser", {}},
    {"revoke_transfer", {}},
    {"cancel_revoke", {}},
    {"auth_title", {}},
    {"auth_code_title", {}},
    {"auth_subtitle", {}},
    {"auth_code_subtitle", {"text"}},
    {"auth_email_placeholder", {}},
    {"auth_code_placeholder", {}},
    {"auth_pending_files_note", {"int"}},
    {"auth_send_code", {}},
    {"auth_sending", {}},
    {"auth_verify", {}},
    {"auth_verifying", {}},
    {"auth_change_email", {}},
    {"auth_resend_code", {}},
    {"back", {}},
    {"settings_plan_free", {}},
    {"settings_plan_pro", {}},
    {"points_suffix", {"int"}},
    {"settings_retention", {}},
    {"settings_day_singular", {}},
    {"settings_days_format", {"int"}},
    {"settings_auto_copy", {}},
    {"settings_email_receipt", {}},
    {"settings_upload_rate_cap", {}},
    {"settings_upload_rate_no_cap", {}},
    {"settings_keep_awake", {}},
    {"settings_launch_at_login", {}},
    {"settings_open_web", {}},
    {"settings_logout", {}},
    {"settings_quit", {}},
    {"a11y_copy_link_of", {"text"}},
    {"a11y_open_transfer", {"text"}},
    {"a11y_revoke_transfer", {"text"}},
    {"auth_email_label", {}},
    {"show_qr_code", {}},
    {"a11y_show_qr_code_of", {"text"}},
    {"qr_code_title", {}},
    {"qr_code_hint", {}},
    {"a11y_qr_code_of", {"text"}},
    {"a11y_link_of", {"text"}},
};

// Each name selects a source file, `de` for instance `corvex_de.ts`, and names a test row.
const QStringList languages = {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"),
                               QStringLiteral("es")};

// One message of a .ts file: its plain translation, or its plural forms.
struct Message
{
    // Taken from the attribute of the same name; it says that the text varies with a count.
    bool numerus = false;
    // One entry for a plain message, one for each plural form otherwise.
    QStringList forms{};
    QString type{}; // "unfinished", "vanished", "obsolete" or empty for a finished translation
};

struct Table
{
    // By message id. Of two messages with the same id the later one stays.
    QHash<QString, Message> messages;
    // Ids met again, kept apart because the hash cannot show that it replaced an entry.
    QStringList duplicates;
    // Empty when the file was opened and parsed to its end.
    QString error;
};

// Walks the file token by token and gathers one message at a time: the start tag begins it, the
// translation or its plural forms fill it, the end tag stores it.
Table readTable(const QString& language)
{
    Table table;
    QFile file(QStringLiteral(CORVEX_TRANSLATIONS_DIR "/corvex_%1.ts").arg(language));
    if (!file.open(QIODevice::ReadOnly)) {
        table.error = file.errorString();
        return table;
    }
    QXmlStreamReader xml(&file);
    QString id;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"message") {
            id = xml.attributes().value(QLatin1StringView("id")).toString();
            // A new object, so forms and type of the previous message do not carry over.
            message = Message{.numerus = xml.attributes().value(QLatin1StringView("numerus")) == u"yes"};
        } else if (xml.isStartElement() && xml.name() == u"translation") {
            // The attribute is read before the text, because reading the text moves the reader on
            // to the end tag.
            message.type = xml.attributes().value(QLatin1StringView("type")).toString();
            // A plural translation holds child elements, and reading it as plain text would raise
            // an XML error. Its forms are picked up one by one in the next branch.
            if (!message.numerus)
                message.forms.append(xml.readElementText());
        } else if (xml.isStartElement() && xml.name() == u"numerusform") {
            message.forms.append(xml.readElementText());
        } else if (xml.isEndElement() && xml.name() == u"message") {
            // Has to come before the insertion, after which each id would be found.
            if (table.messages.contains(id))
                table.duplicates.append(id);
            table.messages.insert(id, message);
        }
    }
    // Malformed XML also ends the loop, since the reader then reports that it is at its end; the
    // error tells that apart from a complete file.
    if (xml.hasError())
        table.error = xml.errorString();
    return table;
}

// The placeholders a translation must hold for an argument list, and the ones it holds.
QSet<QString> expectedPlaceholders(const QStringList& arguments)
{
    QSet<QString> expected;
    // In `%%1` only the `%1` is replaced, so index 0 yields `%1`. A count takes up a position too:
    // a text after it would be `%2`.
    for (qsizetype i = 0; i < arguments.size(); ++i)
        expected.insert(arguments.at(i) == u"int" ? QStringLiteral("%Ln") : QStringLiteral("%%1").arg(i + 1));
    return expected;
}

QSet<QString> placeholdersIn(const QString& text)
{
    // Also finds forms the list never asks for, such as `%n` without the L, so a translation that
    // would show a count without grouping fails the comparison instead of going unseen.
    static const QRegularExpression placeholder(QStringLiteral("%L?(?:n|[0-9]{1,2})"));
    // A set: the order of placeholders is free, as languages need, and a repeated one counts once.
    QSet<QString> found;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text))
        found.insert(match.captured());
    return found;
}

} // namespace

class TestL10n : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function and each row, also after a failed one, so no test inherits
    // another's language.
    void cleanup() { L10n::installTranslator(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void tablesHoldEveryKeyWithItsPlaceholders_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString& language : languages)
            QTest::newRow(qPrintable(language)) << language;
    }
    void tablesHoldEveryKeyWithItsPlaceholders()
    {
        QFETCH(QString, language);
        const Table table = readTable(language);
        QVERIFY2(table.error.isEmpty(), qPrintable(table.error));
        QVERIFY2(table.duplicates.isEmpty(), qPrintable(table.duplicates.join(u' ')));

        // Starts with the ids in the file; the loop strikes off the listed ones, and what remains
        // is a message nobody listed.
        QSet<QString> unknown(table.messages.keyBegin(), table.messages.keyEnd());
        for (const CatalogueEntry& entry : catalogue) {
            const QString key = QString::fromLatin1(entry.key);
            unknown.remove(key);
            // Has to come before the lookup below, which would return an empty message for a
            // missing key and blur the reason.
            QVERIFY2(table.messages.contains(key), qPrintable(key + QStringLiteral(" is missing")));
            const Message& message = table.messages.value(key);
            // A finished translation has no type; the failure text names the one found.
            QVERIFY2(message.type.isEmpty(), qPrintable(key + QStringLiteral(" is ") + message.type));
            const bool counted = entry.arguments.contains(QStringLiteral("int"));
            // Wrong either way: a count without plural forms, or plural forms on a text without a
            // count.
            QVERIFY2(message.numerus == counted,
                     qPrintable(key + QStringLiteral(": plural forms only for counts")));
            // Without a form the loop below would check nothing and the key would pass.
            QVERIFY2(!message.forms.isEmpty(), qPrintable(key));
            for (const QString& form : message.forms) {
                QVERIFY2(!form.trimmed().isEmpty(), qPrintable(key + QStringLiteral(" is empty")));
                // Each plural form must hold the number itself, the singular included. In French
                // the singular also serves zero, so a fixed "1" there would be false.
                QVERIFY2(placeholdersIn(form) == expectedPlaceholders(entry.arguments),
                         qPrintable(key + QStringLiteral(": ") + form));
            }
        }
        QVERIFY2(unknown.isEmpty(), qPrintable(QStringList(unknown.begin(), unknown.end()).join(u' ')));
    }

    // The embedded, compiled tables give every key, in the words of the .ts file.
    void embeddedTablesMatchTheirSources_data() { tablesHoldEveryKeyWithItsPlaceholders_data(); }
    // Compares what the program would show with the source it was built from, so a stale compiled
    // table is noticed.
    void embeddedTablesMatchTheirSources()
    {
        QFETCH(QString, language);
        const Table table = readTable(language);
        L10n::installTranslator(QLocale(language));
        for (const CatalogueEntry& entry : catalogue) {
            const QString key = QString::fromLatin1(entry.key);
            // Without arguments there is one form to compare word for word. With arguments the
            // check is only that a translation was found, because a missing key comes back as the
            // key itself.
            if (entry.arguments.isEmpty())
                QCOMPARE(L10n::tr(entry.key), table.messages.value(key).forms.value(0));
            else
                QVERIFY2(L10n::tr(entry.key) != key, entry.key);
        }
    }

    // Pairs around the limits of the plural rules: in English, German and Spanish zero takes the
    // plural. The rows with 1234 and 1500 add the locale's grouping, a comma in English and a
    // point in German.
    void countsChooseTheLanguagesPluralForm_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en zero") << "en_US" << QByteArray("file_plural") << qint64(0) << "0 files";
        QTest::newRow("en one") << "en_US" << QByteArray("points_suffix") << qint64(1) << "1 point";
        QTest::newRow("en grouped") << "en_US" << QByteArray("points_suffix") << qint64(1234)
                                    << "1,234 points";
        // Above 2147483647, the largest 32-bit int, so the count must not be narrowed on its way
        // into the text.
        QTest::newRow("en beyond int")
            << "en_US" << QByteArray("points_suffix") << qint64(5000000000) << "5,000,000,000 points";
        QTest::newRow("en negative") << "en_US" << QByteArray("points_suffix") << qint64(-3) << "-3 points";
        QTest::newRow("de zero") << "de_DE" << QByteArray("file_plural") << qint64(0) << "0 Dateien";
        QTest::newRow("de one") << "de_DE" << QByteArray("settings_days_format") << qint64(1) << "1 Tag";
        QTest::newRow("de grouped") << "de_DE" << QByteArray("points_suffix") << qint64(1500)
                                    << "1.500 Punkte";
        // French counts zero as singular.
        QTest::newRow("fr zero") << "fr_FR" << QByteArray("file_plural") << qint64(0) << "0 fichier";
        QTest::newRow("fr two") << "fr_FR" << QByteArray("file_plural") << qint64(2) << "2 fichiers";
        // Here the verb agrees with the count as well, not just the noun.
        QTest::newRow("fr note one") << "fr_FR" << QByteArray("auth_pending_files_note") << qint64(1)
                                     << "1 fichier sera envoyé après votre connexion.";
        QTest::newRow("es zero") << "es_ES" << QByteArray("file_plural") << qint64(0) << "0 archivos";
        QTest::newRow("es one") << "es_ES" << QByteArray("settings_days_format") << qint64(1) << "1 día";
        QTest::newRow("es many") << "es_ES" << QByteArray("settings_days_format") << qint64(30) << "30 días";
    }
    void countsChooseTheLanguagesPluralForm()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, key);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        // Numbers follow the current locale, the words the installed table.
        QLocale::setDefault(QLocale(locale));
        L10n::installTranslator(QLocale(locale));
        const QString text = L10n::fmt(key.constData(), count);
        // Restored before the comparison, since a failing QCOMPARE returns at once and would leave
        // the row's locale to the following tests.
        QLocale::setDefault(QLocale::system());
        QCOMPARE(text, expected);
    }

    // Inserting one argument after the other would break the first case: `%2` put in for `%1`
    // would then be replaced itself, and "5 GB" would appear in both places.
    void textArgumentsAreInsertedOnce()
    {
        // An argument that itself looks like a placeholder stays as it is.
        QCOMPARE(L10n::fmt("error_file_too_large", QStringLiteral("%2"), QStringLiteral("5 GB")),
                 QStringLiteral("These files are too large (%2). Your plan allows up to 5 GB per upload."));
        QCOMPARE(L10n::fmt("auth_code_subtitle", "ana@example.com"),
                 QStringLiteral("We sent a code to ana@example.com. Enter it below."));
    }

    void missingKeyYieldsTheKey_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en") << "en_US";
        QTest::newRow("de") << "de_DE";
        // Italian falls back to English, and the key is unknown there too.
        QTest::newRow("language without a table") << "it_IT";
    }
    void missingKeyYieldsTheKey()
    {
        QFETCH(QString, locale);
        L10n::installTranslator(QLocale(locale));
        QCOMPARE(L10n::tr("no_such_key"), QStringLiteral("no_such_key"));
        // Arguments for which there is no placeholder are dropped, not appended to the key.
        QCOMPARE(L10n::fmt("no_such_key", 3, QStringLiteral("x")), QStringLiteral("no_such_key"));
    }

    void languageWithoutATableFallsBackToEnglish()
    {
        L10n::installTranslator(QLocale(QLocale::Italian, QLocale::Italy));
        QCOMPARE(L10n::tr("menu_quit"), QStringLiteral("Quit Corvex"));
        QCOMPARE(L10n::fmt("file_plural", 4), QStringLiteral("4 files"));
    }

    // Installing a second language must replace the first: after German, Italian has to show
    // English and no German left over.
    void applicationSeesTheSameTables()
    {
        // QML's qsTrId() goes through the application's translators.
        L10n::installTranslator(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(qtTrId("menu_quit"), QStringLiteral("Corvex beenden"));
        L10n::installTranslator(QLocale(QLocale::Italian, QLocale::Italy));
        QCOMPARE(qtTrId("menu_quit"), QStringLiteral("Quit Corvex"));
        QCOMPARE(qtTrId("settings_title"), QStringLiteral("Settings"));
    }

    // Two threads look up one text without pause while this thread changes the language. Each
    // answer must be a whole text of one of the languages, never the bare key or a mix.
    void lookupsFromOtherThreadsWhileTablesChange()
    {
        // The number 2 is written alike in these locales, so the words alone tell the answers
        // apart.
        const QSet<QString> valid = {QStringLiteral("2 files"), QStringLiteral("2 Dateien"),
                                     QStringLiteral("2 fichiers"), QStringLiteral("2 archivos")};
        std::atomic<bool> stop = false;
        // Wrong answers are counted and returned, so that this thread does the judging.
        const auto lookUp = [&] {
            int wrong = 0;
            while (!stop.load())
                wrong += valid.contains(L10n::fmt("file_plural", 2)) ? 0 : 1;
            return wrong;
        };
        QFuture<int> first = QtConcurrent::run(lookUp);
        QFuture<int> second = QtConcurrent::run(lookUp);
        // Forty changes go through the four languages ten times.
        for (int i = 0; i < 40; ++i)
            L10n::installTranslator(QLocale(languages.at(i % languages.size())));
        // Must come before the results are asked for: result() blocks until its loop has ended.
        stop = true;
        QCOMPARE(first.result(), 0);
        QCOMPARE(second.result(), 0);
    }
};

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
