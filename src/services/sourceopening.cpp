/*
 * Ties an upload to the file that preparation stamped: the stamp is compared on opening, and
 * isUnchanged() can compare it again later.
 */
#include "sourceopening.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvex {

SourceOpening openSource(const QByteArray& path, const QString& fileName, const FileStamp& prepared)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {nullptr, QString::fromStdString(std::generic_category().message(errno))};
    // Takes the descriptor before the stamp check, so that the early return closes it.
    auto file = std::make_shared<const SourceFile>(fd);
    if (FileStamp::ofDescriptor(fd) != prepared)
        return {nullptr, changedMessage(fileName)};
    return {std::move(file), {}};
}

bool isUnchanged(const SourceFile& file, const QByteArray& path, const FileStamp& prepared)
{
    // Renaming another file over this one leaves the open file's stamp as it was; only the path
    // shows it.
    return FileStamp::ofDescriptor(file.fd()) == prepared && FileStamp::ofPath(path) == prepared;
}

QString changedMessage(const QString& fileName)
{
    return QCoreApplication::translate("ChunkUploader", "The file \u201c%1\u201d changed during the upload.")
        .arg(fileName);
}

} // namespace corvex
