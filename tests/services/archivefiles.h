#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>

namespace corvex::test {

void writeFile(const QString& path, const QByteArray& content);
// For names that are not UTF-8, which QString-based file APIs cannot reach.
void writeRawFile(const QByteArray& path, const QByteArray& content);
// The file URL of a path's bytes, as a file manager hands it over.
QUrl rawURL(const QByteArray& path);

// The mode of what is at `path` (links not followed); 0 when there is nothing.
mode_t modeOf(const QString& path);
// The names of the working folders in the uploads folder.
QStringList workingFolders();

// One entry of an archive, read back with libzip.
struct ArchiveEntry
{
    int method = 0;
    mode_t mode = 0;
    QByteArray content{};
};

// What an archive holds: entry name -> entry. Empty when libzip cannot open it.
QMap<QString, ArchiveEntry> readArchive(const QString& path);

} // namespace corvex::test
