#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

namespace corvex {

// Paths of local files as the file system knows them: bytes, which on Linux need not be UTF-8. A path
// that went through QString (QUrl::toLocalFile, QFile::decodeName) has lost such bytes and names another
// file, or none.
namespace localpath {

// The path of a local file URL, byte for byte; empty for any other URL.
QByteArray fromURL(const QUrl& url);
// The file URL of a path; fromURL() gives the same bytes back.
QUrl toURL(const QByteArray& path);
// The process's working folder; empty when it cannot be read.
QByteArray workingFolder();
// Absolute (against the working folder), with ".", "..", repeated and trailing slashes resolved.
QByteArray standardized(const QByteArray& path);
QByteArray fileName(const QByteArray& path);
QByteArray parent(const QByteArray& path);
// A file name as the user is shown it (and as it is archived and sent): each byte that is not part of
// valid UTF-8 becomes U+FFFD.
QString displayName(QByteArrayView name);

} // namespace localpath
} // namespace corvex
