#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace corvex::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as it arrived on the wire.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;  // path and query, as sent
    HeaderList headers; // in the order sent, names as sent
    QByteArray body;    // de-chunked when sent chunked

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    QByteArray path() const; // target without the query
};

// What the server does with one request.
struct ScriptedReply
{
    enum class Kind
    {
        Respond,
        Stall,
        Close,
        Raw,
        Endless,
        Trickle
    };

    Kind kind = Kind::Respond;
    int status = 200;
    HeaderList headers;
    QByteArray body; // for Raw, every byte sent; for Endless, the piece sent over and over
    int delayMs = 0; // wait before answering (or closing); never shorter, so tests may compare times with it
    // For Trickle: the head at once or not, then `pieceBytes` at a time, one piece every `pieceIntervalMs`.
    bool headAtOnce = false;
    qsizetype pieceBytes = 0;
    int pieceIntervalMs = 0;

    static ScriptedReply respond(int status, QByteArray body = {}, HeaderList headers = {});
    static ScriptedReply json(int status, QByteArray body);
    static ScriptedReply stall();
    static ScriptedReply close();               // closes the connection without answering
    static ScriptedReply raw(QByteArray bytes); // sends the bytes as they are, then nothing more
    // A reply whose body never ends: the piece, again and again, as fast as the client reads.
    static ScriptedReply endless(int status, QByteArray piece, HeaderList headers = {});
    // A reply made by respond() or json(), sent slowly: its head at once when `headAtOnce`, and every other
    // byte a piece at a time, one piece every `intervalMs`.
    static ScriptedReply trickle(ScriptedReply reply, qsizetype pieceBytes, int intervalMs, bool headAtOnce);
};

// An HTTP/1.1 server on 127.0.0.1 and a free port, answering each request with the next scripted
// reply (or the default one) and recording it byte for byte. Lives on the thread that made it.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QUrl baseUrl() const; // http://127.0.0.1:PORT

    void enqueue(const ScriptedReply& reply) { m_script.enqueue(reply); }
    void setDefaultReply(const ScriptedReply& reply) { m_defaultReply = reply; }
    const QList<RecordedRequest>& requests() const { return m_requests; }

signals:
    void requestReceived(int index);

private:
    struct Connection
    {
        QByteArray buffer;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    // Takes one complete request off the front of the buffer, if there is one.
    static bool takeRequest(QByteArray& buffer, RecordedRequest& request);
    void answer(QTcpSocket* socket, const ScriptedReply& reply);
    void sendEndlessly(QTcpSocket* socket, const QByteArray& piece);
    void sendSlowly(QPointer<QTcpSocket> socket, QByteArray bytes, qsizetype from, qsizetype pieceBytes,
                    int intervalMs);

    QTcpServer m_server;
    QQueue<ScriptedReply> m_script;
    ScriptedReply m_defaultReply = ScriptedReply::json(200, "{}");
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket*, Connection> m_connections;
};

} // namespace corvex::test
