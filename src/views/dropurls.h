#pragma once

#include <QList>
#include <QUrl>

class QMimeData;

namespace corvex {

// The files and folders a drag carries: the local file URLs of its "text/uri-list" (RFC 2483: one URI per
// line, CRLF or LF, "#" starts a comment), in order. Web addresses, plain text and images carry none, and a
// file URL naming another host is not one of ours to read.
QList<QUrl> extractFileURLs(const QMimeData& data);

} // namespace corvex
