#pragma once

#include "services/sourcefile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace corvex {

class ChunkTransport;

// A chunk request's body: the multipart head, `length` bytes of the file from `offset`, and the tail. The
// file's bytes are read as the request goes out, so a chunk is never held in memory whole.
struct ChunkBody
{
    QByteArray head;
    std::shared_ptr<const SourceFile> file;
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray tail;

    qint64 size() const { return head.size() + length + tail.size(); }
};

// One POST of a chunk body on a ChunkTransport, and its reply. Lives on the transport's thread; abort()
// is called there. Deleting a transfer that still runs aborts it.
class ChunkTransfer : public QObject
{
    Q_OBJECT
public:
    enum class Outcome
    {
        Running,
        Replied,          // a whole reply was read; see statusCode() and replyBody()
        TransportFailure, // connection, proxy, TLS or framing; see errorString()
        InvalidResponse,  // what came back was not HTTP
        ReplyTooLarge,    // longer than maxReplyBodyBytes of body, or maxReplyBytes in all
        TimedOut,
        Aborted,
        FileShrank,     // the file ended before the chunk did; nothing short went out as a whole body
        FileUnreadable, // reading the file failed; see errorString()
    };

    // The longest reply body kept: more than any error envelope needs, far less than a hostile service
    // could send.
    static constexpr qsizetype maxReplyBodyBytes = 64 * 1024;
    // The most read of a whole reply (interim replies, heads, trailers and body) before it ends as
    // ReplyTooLarge.
    static constexpr qsizetype maxReplyBytes = 256 * 1024;

    // `headers` are whole lines ("Name: value"); Host and Content-Length are added.
    ChunkTransfer(const QUrl& url, const QList<QByteArray>& headers, ChunkBody body,
                  QObject* parent = nullptr);
    ~ChunkTransfer() override;

    // Ends the request at once with Outcome::Aborted, finished() included.
    void abort();

    Outcome outcome() const { return m_outcome; }
    int statusCode() const { return m_status; }
    const QByteArray& replyBody() const { return m_replyBody; }
    QString errorString() const { return m_errorString; }
    // A TransportFailure that never reached the service (see networkloss); TimedOut always counts so.
    bool serviceUnreachable() const { return m_serviceUnreachable; }

signals:
    // Bytes of the body sent so far; only ever grows, even when the request goes again over a fresh
    // connection.
    void bodyProgress(qint64 bytesSent, qint64 bytesTotal);
    void finished();

private:
    friend class ChunkTransport;

    CURL* handle() const { return m_handle; }
    // Called by the transport outside libcurl's own calls, so that slots may abort any transfer.
    void started(ChunkTransport* transport) { m_transport = transport; }
    void reportProgress();
    void complete(CURLcode result);
    void finish(Outcome outcome, const QString& errorString = {});

    static size_t readBody(char* buffer, size_t size, size_t count, void* transfer);
    static int seekBody(void* transfer, curl_off_t offset, int origin);
    static size_t keepHead(char* buffer, size_t size, size_t count, void* transfer);
    static size_t keepBody(char* buffer, size_t size, size_t count, void* transfer);
    // False once the reply has grown past what is kept.
    bool countReply(size_t bytes);

    CURL* m_handle;
    curl_slist* m_headers = nullptr;
    ChunkTransport* m_transport = nullptr; // while it runs
    QString m_host;
    ChunkBody m_body;
    qint64 m_position = 0; // of the next body byte libcurl asks for
    int m_readError = 0;   // errno of a failed read, or -1 when the file ended early
    qint64 m_bodyReported = 0;
    qint64 m_replyBytes = 0;
    bool m_replyTooLarge = false;
    bool m_headComplete = false; // of the reply being read
    char m_curlError[CURL_ERROR_SIZE] = {};

    Outcome m_outcome = Outcome::Running;
    QString m_errorString;
    int m_status = 0;
    QByteArray m_replyBody;
    bool m_serviceUnreachable = false;
};

} // namespace corvex
