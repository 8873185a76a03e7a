/*
 * Carries one chunk upload on a libcurl easy handle. Static callbacks feed it the body, from
 * memory and from the file, and collect the reply within size limits. When a callback stops the
 * transfer, it leaves the reason in a member, which complete() looks at before libcurl's own
 * result code. Each ending passes through finish(), which accepts only the first outcome, so
 * finished() is emitted at most once.
 */
#include "chunktransfer.h"

#include "services/chunktransport.h"
#include "services/networkloss.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvex {
namespace {

// libcurl's upload buffer: large writes keep the system calls per chunk few.
constexpr long uploadBufferBytes = 512 * 1024;

} // namespace

ChunkTransfer::ChunkTransfer(const QUrl& url, const QList<QByteArray>& headers, ChunkBody body,
                             QObject* parent)
    : QObject(parent), m_handle(curl_easy_init()), m_host(url.host()), m_body(std::move(body))
{
    // curl_slist_append() copies the text, but libcurl does not copy the list itself, so m_headers
    // has to live as long as the handle uses it.
    for (const QByteArray& header : headers)
        m_headers = curl_slist_append(m_headers, header.constData());
    // No headers but ours: without these libcurl would add an Accept and, for a large body, wait for a
    // 100 Continue before sending it.
    m_headers = curl_slist_append(m_headers, "Accept:");
    m_headers = curl_slist_append(m_headers, "Expect:");

    curl_easy_setopt(m_handle, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
    // Announces the exact body length in advance; readBody() has to deliver just as many bytes.
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
    curl_easy_setopt(m_handle, CURLOPT_READFUNCTION, &ChunkTransfer::readBody);
    curl_easy_setopt(m_handle, CURLOPT_READDATA, this);
    // A request that goes again (over a fresh connection when the server had closed the kept-alive one)
    // sends its body from the start.
    curl_easy_setopt(m_handle, CURLOPT_SEEKFUNCTION, &ChunkTransfer::seekBody);
    curl_easy_setopt(m_handle, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferBytes);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &ChunkTransfer::keepHead);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &ChunkTransfer::keepBody);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    // An announced length past the limit ends the request before its body is read.
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxReplyBodyBytes));
    // libcurl keeps this pointer and writes to it during the transfer, so the buffer must outlive
    // the handle.
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_curlError);
    // Keeps libcurl from using signals for timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    // Without this, the head of a proxy's answer to CONNECT would reach keepHead() like one from
    // the service.
    curl_easy_setopt(m_handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

ChunkTransfer::~ChunkTransfer()
{
    // Leaves the transport first, so that it does not keep a transfer whose handle is gone; the
    // header list goes last because the handle refers to it.
    if (m_transport)
        m_transport->remove(this);
    curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headers);
}

void ChunkTransfer::abort()
{
    if (m_outcome != Outcome::Running)
        return;
    if (m_transport)
        m_transport->remove(this);
    finish(Outcome::Aborted);
}

size_t ChunkTransfer::readBody(char* buffer, size_t size, size_t count, void* transfer)
{
    // The body is one run of bytes made of head, file range and tail, and m_position counts
    // through all three. With a head of 900 bytes and a range of 5000, fileEnd is 5900: position
    // 1000 is byte 100 of the range, position 5930 is byte 30 of the tail.
    auto* self = static_cast<ChunkTransfer*>(transfer);
    const ChunkBody& body = self->m_body;
    const qint64 capacity = qint64(size * count);
    const qint64 fileEnd = body.head.size() + body.length;
    qint64 filled = 0;
    // One call may cross from one stretch into the next. Once the body is used up the loop does
    // not run, and the 0 returned tells libcurl that the body has ended.
    while (filled < capacity && self->m_position < body.size()) {
        const qint64 position = self->m_position;
        const qint64 room = capacity - filled;
        qint64 taken = 0;
        if (position < body.head.size()) {
            taken = std::min(room, body.head.size() - position);
            std::memcpy(buffer + filled, body.head.constData() + position, size_t(taken));
        } else if (position < fileEnd) {
            const qint64 inFile = position - body.head.size();
            // pread() takes its own offset and leaves the descriptor's position alone, so a resend
            // or another reader of the same descriptor does not disturb it.
            const ssize_t got = ::pread(body.file->fd(), buffer + filled,
                                        size_t(std::min(room, body.length - inFile)), body.offset + inFile);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // The file shrank: the request ends here, before its body is whole.
                self->m_readError = got < 0 ? errno : -1;
                return CURL_READFUNC_ABORT;
            }
            taken = got;
        } else {
            taken = std::min(room, body.size() - position);
            std::memcpy(buffer + filled, body.tail.constData() + (position - fileEnd), size_t(taken));
        }
        filled += taken;
        self->m_position += taken;
    }
    return size_t(filled);
}

int ChunkTransfer::seekBody(void* transfer, curl_off_t offset, int origin)
{
    auto* self = static_cast<ChunkTransfer*>(transfer);
    if (origin != SEEK_SET || offset < 0 || offset > self->m_body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    // Moving the counter is enough, since each read works out its place from it. An offset equal
    // to the size is accepted and means nothing is left to send.
    self->m_position = offset;
    return CURL_SEEKFUNC_OK;
}

size_t ChunkTransfer::keepHead(char* buffer, size_t size, size_t count, void* transfer)
{
    auto* self = static_cast<ChunkTransfer*>(transfer);
    const size_t bytes = size * count;
    // Returning fewer bytes than were offered makes libcurl end the transfer.
    if (!self->countReply(bytes))
        return 0;
    const std::string_view line(buffer, bytes);
    if (line.starts_with("HTTP/")) {
        // Only the last reply's body counts: a proxy's demand for credentials, say, comes before it.
        self->m_replyBody.clear();
        // Reset for each reply, so that a complete interim head cannot vouch for a final one that
        // was cut short.
        self->m_headComplete = false;
    } else if (line == "\r\n" || line == "\n") {
        self->m_headComplete = true;
    }
    return bytes;
}

size_t ChunkTransfer::keepBody(char* buffer, size_t size, size_t count, void* transfer)
{
    auto* self = static_cast<ChunkTransfer*>(transfer);
    const size_t bytes = size * count;
    if (!self->countReply(bytes))
        return 0;
    // Checked before appending, so the kept body never exceeds the limit even if the reply
    // announced no length.
    if (self->m_replyBody.size() + qsizetype(bytes) > maxReplyBodyBytes) {
        self->m_replyTooLarge = true;
        return 0;
    }
    self->m_replyBody.append(buffer, qsizetype(bytes));
    return bytes;
}

bool ChunkTransfer::countReply(size_t bytes)
{
    // Runs over all replies of the request and is not reset by a new head, so a long series of
    // interim replies reaches the limit too.
    m_replyBytes += qint64(bytes);
    if (m_replyBytes > maxReplyBytes)
        m_replyTooLarge = true;
    return !m_replyTooLarge;
}

void ChunkTransfer::reportProgress()
{
    curl_off_t sent = 0;
    curl_easy_getinfo(m_handle, CURLINFO_SIZE_UPLOAD_T, &sent);
    // Reports only growth, so repeated calls with nothing new stay silent and the progress never
    // goes backwards.
    if (sent > m_bodyReported) {
        m_bodyReported = sent;
        emit bodyProgress(sent, m_body.size());
    }
}

void ChunkTransfer::complete(CURLcode result)
{
    // Brings the progress up to date before finished() is emitted; after a failure the last
    // reported figure stands.
    if (result == CURLE_OK)
        reportProgress();
    if (m_outcome != Outcome::Running)
        return; // aborted by a slot of the progress
    long status = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    m_status = int(status);
    if (result == CURLE_OK && !m_headComplete) {
        // libcurl takes a head the connection cut short for a whole one.
        m_status = 0;
        result = CURLE_GOT_NOTHING;
    }
    long systemError = 0;
    curl_easy_getinfo(m_handle, CURLINFO_OS_ERRNO, &systemError);
    // Uses the result as corrected above, so a head cut short is judged as a lost reply and not as
    // a success.
    m_serviceUnreachable = networkloss::isServiceUnreachable(result, systemError);
    const QString curlMessage = m_curlError[0] != '\0' ? QString::fromUtf8(m_curlError)
                                                       : QString::fromUtf8(curl_easy_strerror(result));
    // These reasons come before the result code because a callback that stops the transfer shows
    // up there only as a general abort or write error.
    if (m_readError == -1) {
        finish(Outcome::FileShrank);
    } else if (m_readError > 0) {
        finish(Outcome::FileUnreadable, QString::fromStdString(std::generic_category().message(m_readError)));
    } else if (m_replyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        finish(Outcome::ReplyTooLarge);
    } else {
        switch (result) {
        case CURLE_OK:
            finish(Outcome::Replied);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            finish(Outcome::TimedOut);
            break;
        // By default libcurl reports a reply without an HTTP status line as an unsupported
        // protocol, so this means a bad reply as well as a bad URL scheme.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
            finish(Outcome::InvalidResponse);
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            finish(Outcome::TransportFailure, tr("The connection closed before the reply was complete."));
            break;
        case CURLE_COULDNT_CONNECT:
            finish(Outcome::TransportFailure,
                   systemError != 0
                       ? QString::fromStdString(std::generic_category().message(int(systemError)))
                       : curlMessage);
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            finish(
                Outcome::TransportFailure,
                tr("The certificate of \u201c%1\u201d could not be verified: %2").arg(m_host, curlMessage));
            break;
        default:
            finish(Outcome::TransportFailure, curlMessage);
            break;
        }
    }
}

void ChunkTransfer::finish(Outcome outcome, const QString& errorString)
{
    if (m_outcome != Outcome::Running)
        return;
    // Outcome and text are stored before the signal, so that slots read the final values, and a
    // call to abort() from a slot does nothing.
    m_outcome = outcome;
    m_errorString = errorString;
    emit finished();
}

} // namespace corvex
