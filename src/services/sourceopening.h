#pragma once

#include "services/filestamp.h"
#include "services/sourcefile.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace corvex {

// What opening a file hands back from the worker thread: the open file, or why there is none.
struct SourceOpening
{
    std::shared_ptr<const SourceFile> file;
    QString failure;
};

// Opens the file by its path's bytes, which need not be UTF-8, and checks that it is still what
// preparation saw.
SourceOpening openSource(const QByteArray& path, const QString& fileName, const FileStamp& prepared);

// Whether the file is still what preparation saw: not written to (through the handle), not replaced or
// removed (by its path).
bool isUnchanged(const SourceFile& file, const QByteArray& path, const FileStamp& prepared);

// What the user is told of a file that changed while it was uploaded.
QString changedMessage(const QString& fileName);

} // namespace corvex
