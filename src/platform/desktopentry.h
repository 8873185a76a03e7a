#pragma once

#include <QByteArray>
#include <QString>

namespace corvex::desktopentry {

// The Exec value that runs `program` with no arguments, quoted by the Desktop Entry rules: a quoted
// argument, then field-code and string-value escaping, so that a path with spaces, quotes, '$', '%' or
// backslashes reaches the program unchanged.
QString execValue(const QString& program);

// The value of `key` in the [Desktop Entry] group of a desktop file, or a null string.
QString value(const QByteArray& contents, const QString& key);

} // namespace corvex::desktopentry
