#pragma once

#include "models/uploadedfileresult.h"
#include "services/folderarchiver.h"

#include <QList>
#include <QMap>
#include <QString>

namespace corvex {

// A new upload session identifier: "mac_" and the first 16 hexadecimal digits (upper case) of a fresh UUID.
// The service assembles a job's files under it and creates the transfer from the files assembled under it.
QString makeUploadSessionId();

// What the service confirmed of a job's files, by the index of the item: the assembled files of its upload
// session. A file named here is never sent again.
using ConfirmedFiles = QMap<qsizetype, UploadedFileResult>;

// The title of a transfer made of `items`: the first item's name, with " (+N)" for the N others.
QString transferTitle(const QList<PreparedUploadItem>& items);

// The bytes of all items together.
qint64 totalSize(const QList<PreparedUploadItem>& items);
// Throws the APIError that the user is shown when items of `totalBytes` exceed the plan's `limitBytes`.
void checkSizeLimit(qint64 totalBytes, qint64 limitBytes);

} // namespace corvex
