#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

namespace corvex::localservice {

// What a handler may need to know or do about the connection its request came on. cpp-httplib does not
// hand the socket to handlers, so the server keeps this per worker thread while it serves a connection.
struct ConnectionContext
{
    int socket = -1;
    std::string contentType;      // the request's own Content-Type (see ConnectionServer)
    bool dropped = false;         // shut down on purpose: no answer is sent
    bool closeAfterReply = false; // the body was not read to its end, so the connection cannot be reused
    std::string rawHead;          // the request line and headers as they arrived
    bool capturingHead = false;
};

// cpp-httplib's server with its own connection loop, which gives handlers:
// - the socket, so that a request can be dropped without an answer (a fault the tests need);
// - the multipart body raw: the Content-Type of a multipart request is set aside before routing, so the
//   library passes the bytes through and the service parses (and counts) them itself;
// - header values as sent: this version of the library percent-decodes them, so they are read again from
//   the bytes that arrived;
// - waits that end as soon as the service stops, so that stopping is prompt.
class ConnectionServer : public httplib::Server
{
public:
    ConnectionServer();

    // Serves on the bound port until stopped.
    bool run();
    // Stops accepting and ends the waits of every connection. Called from another thread than run().
    void requestStop();
    bool stopping() const { return m_stopping.load(); }

    // The connection of the request being handled on this thread.
    static ConnectionContext& current();
    // Shuts the current connection down in both directions: the client sees it closed without an answer.
    static void dropCurrent();
    // Whether the client has closed the current connection.
    static bool clientGone();

private:
    bool process_and_close_socket(socket_t sock) override;

    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_listenEnded{false};
};

} // namespace corvex::localservice
