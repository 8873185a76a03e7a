/*
 * Lays out test files by Qt name or by raw bytes, and reads back modes, working folders and
 * finished archives. A failed check in the two writers fails the running test but returns only
 * from the writer, so the caller goes on. The readers report failure by value: mode 0 or an empty
 * map.
 */
#include "archivefiles.h"

#include "services/folderarchiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex::test {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

void writeRawFile(const QByteArray& path, const QByteArray& content)
{
    // The bytes reach the system call unchanged, so names that are not valid UTF-8 can be made.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
}

QUrl rawURL(const QByteArray& path)
{
    // Slashes stay as they are, while a byte such as 0xFF becomes %FF.
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

mode_t modeOf(const QString& path)
{
    struct stat status;
    // lstat describes a symbolic link itself, not its target.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

QStringList workingFolders()
{
    return QDir(FolderArchiver::uploadsFolderPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QMap<QString, ArchiveEntry> readArchive(const QString& path)
{
    QMap<QString, ArchiveEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes);
        // The upper 16 bits carry the Unix mode: 0x81A40000 gives 0100644, a regular file.
        ArchiveEntry entry{.method = stat.comp_method, .mode = mode_t(attributes >> 16)};
        entry.content.resize(qsizetype(stat.size));
        if (zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0)) {
            zip_fread(file, entry.content.data(), stat.size);
            zip_fclose(file);
        }
        entries.insert(QString::fromUtf8(stat.name), entry);
    }
    zip_close(archive);
    return entries;
}

} // namespace corvex::test
