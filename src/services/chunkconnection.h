#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QTcpSocket;

namespace corvex {

// One HTTP/1.1 connection that sends a request whose body is already in memory and reads the reply. The
// body goes to the socket in one write, which Qt keeps without copying and hands to the kernel in large
// writes; Qt Network's own upload path forwards it between threads in small pieces instead. The
// connection stays open after a reply that allows it, for the next request to the same origin.
// Lives on one thread; send() and abort() are called there.
class ChunkConnection : public QObject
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
    };

    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    // Longest wait without a byte going either way, and longest a request may take in all.
    ChunkConnection(int inactivityTimeoutMs, int totalTimeoutMs, QObject* parent = nullptr);
    ~ChunkConnection() override;

    // Whether this connection can carry a request to `url` now: open, idle and to the same origin.
    bool canReuseFor(const QUrl& url) const;

    // Sends a POST of `body` with `headers` (Host and Content-Length are added); finished() follows.
    void post(const QUrl& url, const HeaderList& headers, const QByteArray& body);
    // Ends the request in flight at once with Outcome::Aborted, finished() included, and closes.
    void abort();

    Outcome outcome() const { return m_outcome; }
    int statusCode() const { return m_status; }
    const QByteArray& replyBody() const { return m_replyBody; }
    QString errorString() const { return m_errorString; }

    // The longest reply body read: more than any error envelope needs, far less than a hostile service
    // could send.
    static constexpr qsizetype maxReplyBodyBytes = 64 * 1024;
    // The most read of a whole reply (interim replies, head, framing, trailers and body) before it ends as
    // ReplyTooLarge.
    static constexpr qsizetype maxReplyBytes = 256 * 1024;

signals:
    void bodyProgress(qint64 bytesSent, qint64 bytesTotal);
    void finished();

private:
    enum class BodyFraming
    {
        None,
        Length,
        Chunked,
        UntilClose,
    };

    void connectSocket();
    void writeRequest();
    void onBytesWritten(qint64 bytes);
    void onReadyRead();
    void onSocketGone();
    // Takes what the buffer holds of the reply; finishes the request once the reply is whole or broken.
    void parse();
    // False once it has finished the request as a failure.
    bool parseHead(qsizetype headEnd);
    // False when the body's framing is broken, or the body too long.
    bool parseChunked();
    // False once it has finished the request as ReplyTooLarge.
    bool keepBody(QByteArrayView bytes);
    void noteActivity() { m_lastActivity.start(); }
    void onInactivityTimer();
    void finish(Outcome outcome, const QString& errorString = {});
    void dropSocket();

    const int m_inactivityTimeoutMs;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<QTcpSocket> m_closedSocket; // deleted once surely out of its own signals
    QUrl m_origin;                              // scheme, host and port the socket is connected to
    QTimer m_inactivity; // checks m_lastActivity, so that each write need not restart a timer
    QElapsedTimer m_lastActivity;
    QTimer m_deadline;

    QByteArray m_head;
    QByteArray m_body;
    qint64 m_written = 0;
    qint64 m_bodyReported = 0; // body progress only grows, even over a second connection
    bool m_reused = false;     // the request went out on a connection that had carried one before
    bool m_replyStarted = false;

    Outcome m_outcome = Outcome::Running;
    QString m_errorString;
    QByteArray m_buffer;
    qint64 m_replyBytes = 0; // read of the reply so far
    int m_status = 0;
    bool m_keepAlive = false;
    BodyFraming m_framing = BodyFraming::None;
    qint64 m_remaining = 0; // of the body (Length) or of the current chunk (Chunked)
    bool m_inTrailers = false;
    QByteArray m_replyBody;
};

} // namespace corvex
