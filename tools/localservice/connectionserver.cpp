#include "connectionserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

namespace corvex::localservice {

namespace {

using namespace std::chrono_literals;

// Long enough for any client that is still sending (the client's own limit is 60 s without data).
constexpr auto kIoTimeout = 60s;
// Long enough that a client seldom reuses a connection in the instant the service closes it.
constexpr auto kKeepAliveTimeout = 10s;
constexpr auto kPollSlice = 50ms;
constexpr auto kLingerTime = 2s;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr int kMaxRequestsPerConnection = 1000;
// Each connection holds a worker while it is open, idle keep-alive ones and stalled requests included.
constexpr std::size_t kWorkerThreads = 64;

thread_local ConnectionContext t_connection;

// Waits until the socket is ready for `events`, the timeout passes, or the service stops.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout, const std::atomic<bool>& stopping)
{
    auto left = timeout;
    while (!stopping.load()) {
        pollfd entry{fd, events, 0};
        const auto slice = std::min(left, std::chrono::milliseconds(kPollSlice));
        const int ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        left -= slice;
        if (left <= 0ms)
            return false;
    }
    return false;
}

void describeAddress(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

class ConnectionStream final : public httplib::Stream
{
public:
    ConnectionStream(int fd, const std::atomic<bool>& stopping) : m_fd(fd), m_stopping(stopping) {}

    bool is_readable() const override
    {
        return m_begin < m_end || waitFor(m_fd, POLLIN, kIoTimeout, m_stopping);
    }
    bool is_writable() const override { return waitFor(m_fd, POLLOUT, kIoTimeout, m_stopping); }

    ssize_t read(char* data, size_t size) override
    {
        if (m_begin == m_end) {
            if (!waitFor(m_fd, POLLIN, kIoTimeout, m_stopping))
                return -1;
            // Large reads go straight to the caller; small ones (the line reader reads byte by byte) are
            // served from the buffer.
            if (size >= m_buffer.size()) {
                const ssize_t got = receive(data, size);
                if (got > 0)
                    capture(data, static_cast<std::size_t>(got));
                return got;
            }
            const ssize_t got = receive(m_buffer.data(), m_buffer.size());
            if (got <= 0)
                return got;
            m_begin = 0;
            m_end = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(size, m_end - m_begin);
        std::memcpy(data, m_buffer.data() + m_begin, n);
        m_begin += n;
        capture(data, n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* data, size_t size) override
    {
        if (!waitFor(m_fd, POLLOUT, kIoTimeout, m_stopping))
            return -1;
        for (;;) {
            const ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (sent >= 0 || errno != EINTR)
                return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describeAddress(address, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describeAddress(address, ip, port);
    }

    socket_t socket() const override { return m_fd; }

    bool hasBufferedData() const { return m_begin < m_end; }

private:
    // Keeps the head of the request being read (the line reader reads it byte by byte, so the capture ends
    // right at the blank line).
    static void capture(const char* data, std::size_t size)
    {
        ConnectionContext& connection = t_connection;
        if (!connection.capturingHead)
            return;
        const std::size_t searchFrom = connection.rawHead.size() < 3 ? 0 : connection.rawHead.size() - 3;
        connection.rawHead.append(data, size);
        if (connection.rawHead.size() > kMaxHeadBytes ||
            connection.rawHead.find("\r\n\r\n", searchFrom) != std::string::npos)
            connection.capturingHead = false;
    }

    ssize_t receive(char* data, std::size_t size)
    {
        for (;;) {
            const ssize_t got = ::recv(m_fd, data, size, 0);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

    int m_fd;
    const std::atomic<bool>& m_stopping;
    std::array<char, 16384> m_buffer{};
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// After an answer sent before the request body was read (413, say), the unread bytes are drained for a
// moment: closing with them pending would reset the connection and could destroy the answer before the
// client reads it.
void lingeringClose(int fd, const std::atomic<bool>& stopping)
{
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kLingerTime;
    std::array<char, 65536> sink{};
    while (
        std::chrono::steady_clock::now() < until &&
        waitFor(fd, POLLIN, std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime), stopping)) {
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
        if (got <= 0 && !(got < 0 && errno == EINTR))
            return;
    }
}

// The headers as sent, from the captured head; the library's own entries (REMOTE_ADDR and the like) stay.
void restoreRawHeaders(httplib::Request& request, std::string_view head)
{
    const std::size_t end = head.find("\r\n\r\n");
    std::size_t pos = head.find("\r\n");
    if (end == std::string_view::npos || pos == std::string_view::npos)
        return;
    httplib::Headers raw;
    while (pos < end) {
        const std::size_t lineEnd = head.find("\r\n", pos + 2);
        const std::string_view line = head.substr(pos + 2, lineEnd - pos - 2);
        pos = lineEnd;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        raw.emplace(std::string(line.substr(0, colon)), std::string(value));
    }
    for (const char* own : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        if (request.has_header(own))
            raw.emplace(own, request.get_header_value(own));
    }
    request.headers = std::move(raw);
}

void prepareRequest(httplib::Request& request)
{
    ConnectionContext& connection = t_connection;
    restoreRawHeaders(request, connection.rawHead);
    connection.contentType = request.get_header_value("Content-Type");
    connection.dropped = false;
    connection.closeAfterReply = false;
    // Left in place, a multipart type makes the library parse the form itself, which the service does.
    if (request.is_multipart_form_data())
        request.headers.erase("Content-Type");
}

} // namespace

ConnectionServer::ConnectionServer()
{
    new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // What the library announces in Keep-Alive headers; the loop below applies the same limits.
    set_keep_alive_max_count(kMaxRequestsPerConnection);
    set_keep_alive_timeout(kKeepAliveTimeout.count());
}

bool ConnectionServer::run()
{
    const bool ok = listen_after_bind();
    m_listenEnded = true;
    return ok;
}

void ConnectionServer::requestStop()
{
    if (m_stopping.exchange(true))
        return;
    // The library marks the server running only once listening has begun, and ignores stop() before.
    while (!is_running() && !m_listenEnded.load())
        std::this_thread::sleep_for(10ms);
    stop();
}

ConnectionContext& ConnectionServer::current()
{
    return t_connection;
}

void ConnectionServer::dropCurrent()
{
    ConnectionContext& connection = t_connection;
    connection.dropped = true;
    if (connection.socket >= 0)
        ::shutdown(connection.socket, SHUT_RDWR);
}

bool ConnectionServer::clientGone()
{
    const int fd = t_connection.socket;
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool ConnectionServer::process_and_close_socket(socket_t sock)
{
    t_connection = ConnectionContext{};
    t_connection.socket = sock;
    ConnectionStream stream(sock, m_stopping);
    bool ok = false;
    for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
        if (!stream.hasBufferedData() && !waitFor(sock, POLLIN, kKeepAliveTimeout, m_stopping))
            break;
        bool closed = false;
        t_connection.rawHead.clear();
        t_connection.capturingHead = true;
        ok = process_request(stream, served + 1 == kMaxRequestsPerConnection, closed, prepareRequest);
        if (!ok || closed || t_connection.dropped || t_connection.closeAfterReply)
            break;
    }
    if (t_connection.closeAfterReply && !t_connection.dropped)
        lingeringClose(sock, m_stopping);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    t_connection = ConnectionContext{};
    return ok;
}

} // namespace corvex::localservice
