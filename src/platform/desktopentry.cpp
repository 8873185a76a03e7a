#include "platform/desktopentry.h"

#include <QList>

namespace corvex::desktopentry {

QString execValue(const QString& program)
{
    // Inside a quoted argument, '"', '`', '$' and '\' are escaped with a backslash.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // '%' starts a field code anywhere in Exec, quoted or not.
    quoted.replace(u'%', QStringLiteral("%%"));

    // The string-value escapes are undone before the quoting is read, so they are applied last: a literal
    // backslash in the path ends up as four.
    QString escaped;
    escaped.reserve(quoted.size());
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString value(const QByteArray& contents, const QString& key)
{
    bool inMainGroup = false;
    const QList<QByteArray> lines = contents.split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && QStringView(line).left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return {};
}

} // namespace corvex::desktopentry
