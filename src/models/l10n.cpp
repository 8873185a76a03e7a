#include "l10n.h"

#include <QCoreApplication>
#include <QReadWriteLock>
#include <QThread>
#include <QTranslator>

#include <limits>
#include <memory>
#include <optional>

namespace corvex {

namespace {

const QString tablePrefix = QStringLiteral("corvex");
const QString tableDirectory = QStringLiteral(":/i18n");

// The installed tables. Lookups hold the read lock for the whole lookup, so a replaced table can be
// deleted as soon as the write lock is released.
struct Tables
{
    QReadWriteLock lock;
    std::unique_ptr<QTranslator> userLanguage; // none when the user's language is English or not provided
    std::unique_ptr<QTranslator> english;
};

Tables& tables()
{
    static Tables instance;
    return instance;
}

// The text of `key` in the user's language, else in English; a null string when no table has it.
QString lookup(const char* key, int count)
{
    Tables& t = tables();
    QReadLocker locker(&t.lock);
    for (const QTranslator* table : {t.userLanguage.get(), t.english.get()}) {
        if (!table)
            continue;
        QString text = table->translate(nullptr, key, nullptr, count);
        if (!text.isNull())
            return text;
    }
    return {};
}

QString render(const L10n::Argument& argument, bool localized)
{
    if (const QString* text = std::get_if<QString>(&argument))
        return *text;
    const qint64 number = std::get<qint64>(argument);
    return localized ? QLocale().toString(number) : QString::number(number);
}

// One pass over the format, so that an argument's own text is never read as a placeholder.
QString substitute(const QString& format, const QList<L10n::Argument>& arguments, std::optional<qint64> count)
{
    QString result;
    result.reserve(format.size() + 16);
    const qsizetype length = format.size();
    qsizetype i = 0;
    while (i < length) {
        const QChar c = format.at(i);
        if (c != u'%' || i + 1 >= length) {
            result.append(c);
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        const bool localized = format.at(j) == u'L';
        if (localized)
            ++j;
        if (j < length && format.at(j) == u'n' && count) {
            result.append(render(*count, localized));
            i = j + 1;
            continue;
        }
        int index = 0;
        qsizetype end = j;
        while (end < length && end < j + 2 && format.at(end).isDigit())
            index = index * 10 + format.at(end++).digitValue();
        if (end > j && index >= 1 && index <= arguments.size()) {
            result.append(render(arguments.at(index - 1), localized));
            i = end;
            continue;
        }
        result.append(c);
        ++i;
    }
    return result;
}

std::unique_ptr<QTranslator> loadTable(const QLocale& locale)
{
    auto table = std::make_unique<QTranslator>();
    if (!table->load(locale, tablePrefix, QStringLiteral("_"), tableDirectory))
        return nullptr;
    return table;
}

} // namespace

QString L10n::tr(const char* key)
{
    const QString text = lookup(key, -1);
    return text.isNull() ? QString::fromUtf8(key) : text;
}

QString L10n::formatted(const char* key, const QList<Argument>& arguments)
{
    // The first integer argument is the count that chooses the plural form. Forms are chosen by its
    // magnitude; Qt's plural rules take an int.
    std::optional<qint64> count;
    for (const Argument& argument : arguments) {
        if (const qint64* number = std::get_if<qint64>(&argument)) {
            count = *number;
            break;
        }
    }
    int pluralSelector = -1;
    if (count) {
        const qint64 magnitude =
            *count < 0 ? (*count == std::numeric_limits<qint64>::min() ? -(*count + 1) : -*count) : *count;
        pluralSelector = int(std::min<qint64>(magnitude, std::numeric_limits<int>::max()));
    }

    const QString format = lookup(key, pluralSelector);
    if (format.isNull())
        return QString::fromUtf8(key); // a key has no placeholders: the arguments have nowhere to go
    return substitute(format, arguments, count);
}

void L10n::installTranslator(const QLocale& locale)
{
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT_X(!app || QThread::currentThread() == app->thread(), "L10n::installTranslator",
               "the application's tables are changed on its own thread only");

    std::unique_ptr<QTranslator> english = loadTable(QLocale(QLocale::English));
    std::unique_ptr<QTranslator> userLanguage = loadTable(locale);
    if (userLanguage && english && userLanguage->filePath() == english->filePath())
        userLanguage.reset();
    QTranslator* const installedEnglish = english.get();
    QTranslator* const installedUserLanguage = userLanguage.get();

    Tables& t = tables();
    std::unique_ptr<QTranslator> oldEnglish;
    std::unique_ptr<QTranslator> oldUserLanguage;
    {
        QWriteLocker locker(&t.lock);
        oldEnglish = std::exchange(t.english, std::move(english));
        oldUserLanguage = std::exchange(t.userLanguage, std::move(userLanguage));
    }

    // Mirror the tables into the application for qsTrId() in QML. Done outside the lock: installing sends
    // a LanguageChange event whose handlers may look texts up again. The application searches the last
    // installed table first, so English goes in before the user's language.
    if (!app)
        return;
    for (QTranslator* old : {oldUserLanguage.get(), oldEnglish.get()}) {
        if (old)
            QCoreApplication::removeTranslator(old);
    }
    for (QTranslator* table : {installedEnglish, installedUserLanguage}) {
        if (table)
            QCoreApplication::installTranslator(table);
    }
}

} // namespace corvex
