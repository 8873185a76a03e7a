#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace corvex {

// A command line as QCommandLineParser takes it, text, without losing the bytes of paths: Linux paths need
// not be UTF-8, and QCoreApplication::arguments() replaces what is not, naming another file or none. Such an
// argument stands in the text as a placeholder that no UTF-8 decodes to (a lone surrogate and the
// argument's position); bytesOf() gives its bytes back.
class RawArguments
{
public:
    RawArguments(int argc, const char* const argv[]);

    const QStringList& text() const { return m_text; }
    QByteArray bytesOf(const QString& argument) const;

private:
    QStringList m_text;
    QHash<QString, QByteArray> m_bytes;
};

} // namespace corvex
