/*
 * Keeps valid UTF-8 arguments as text and files the bytes of others under a placeholder, so that
 * every argument keeps its position in the list.
 */
#include "rawarguments.h"

#include <QByteArrayView>

namespace corvex {

RawArguments::RawArguments(int argc, const char* const argv[])
{
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        if (QByteArrayView(bytes).isValidUtf8()) {
            m_text.append(QString::fromUtf8(bytes));
        } else {
            const QString placeholder = QChar(0xDC80) + QString::number(i);
            m_text.append(placeholder);
            m_bytes.insert(placeholder, bytes);
        }
    }
}

QByteArray RawArguments::bytesOf(const QString& argument) const
{
    // An argument without an entry was valid UTF-8, so encoding it again gives its bytes.
    return m_bytes.value(argument, argument.toUtf8());
}

} // namespace corvex
