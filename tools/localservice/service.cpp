/*
 * Answers the HTTP requests of a local file-transfer service: sign-in, chunked uploads, transfers,
 * download pages and, in dev mode, control calls for tests. install registers size checks and
 * sends the requests that pass them to handle, which logs the request, reads the body, applies a
 * queued fault if one matches and calls route. The route functions check the input and work
 * through m_accounts, m_transfers and m_store; a refusal is thrown as HttpError and becomes a JSON
 * reply in handle. The ConnectionContext of the current connection carries the dropped and
 * closeAfterReply flags between these steps. install has to run first, because the waiting
 * functions use the server pointer it sets.
 */
#include "service.h"

#include "connectionserver.h"
#include "httperror.h"
#include "multipart.h"
#include "util.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace corvex::localservice {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr std::size_t kMaxJsonBody = 1 << 20;
// One chunk plus its form fields and multipart framing, with room to spare.
constexpr std::size_t kMaxUploadBody = kChunkSize + (1 << 20);
// How much of a body arriving is scanned for the form fields that decide whether a fault applies.
constexpr std::size_t kPrefixScanBytes = 64 * 1024;
constexpr std::size_t kMaxTextFieldBytes = 4096;
constexpr std::size_t kMaxPathBytes = 2048;
constexpr int kMaxJsonDepth = 64;
// 300,000 ms: a stalled request is let go after five minutes even if its client keeps waiting.
constexpr std::int64_t kStallCapMs = 5 * 60 * 1000;
constexpr std::int64_t kDefaultTransferLimit = 20;
constexpr std::int64_t kMaxTransferLimit = 100;

constexpr std::string_view kUploadPath = "/api/upload_chunk.php";
// A path added here also needs its own branch in route, whose last lines treat whatever is left as
// the revoke call. GET on a listed path is answered with 405 instead of 404.
const std::vector<std::string_view> kPostPaths = {
    kUploadPath,
    "/api/desktop/auth_send_otp.php",
    "/api/desktop/auth_verify_otp.php",
    "/api/desktop/logout.php",
    "/api/desktop/create_transfer.php",
    "/api/transfers/revoke.php",
};
// Listed so that POST on them gives 405. The GET branches themselves are in routeGet, which must
// be kept in step with this list.
const std::vector<std::string_view> kGetPaths = {"/api/desktop/me.php", "/api/desktop/transfers.php"};

bool contains(const std::vector<std::string_view>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The single source of the limit for the 100-continue check, the pre-routing check and the reader
// in handle, so that the three agree on it.
std::size_t bodyLimit(const std::string& path)
{
    return path == kUploadPath ? kMaxUploadBody : kMaxJsonBody;
}

std::string reasonFor(int status)
{
    switch (status) {
    case 400:
        return "Bad request.";
    case 404:
        return "Not found.";
    case 405:
        return "Method not allowed.";
    case 413:
        return "The request body is too large.";
    case 414:
        return "The request path is too long.";
    case 500:
        return "Internal error.";
    default:
        return "HTTP error " + std::to_string(status) + ".";
    }
}

void replyJson(Response& response, int status, const json& body)
{
    response.status = status;
    response.set_content(dumpJson(body), "application/json");
}

void replyError(Response& response, int status, const std::string& message)
{
    replyJson(response, status, {{"error", message}});
}

// The title is escaped here, but content is inserted as finished HTML: callers must escape any
// value they put into it.
void replyPage(Response& response, const std::string& title, const std::string& content,
               const std::string& accent = "#d6374f")
{
    response.status = 200;
    response.set_content(
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
            "</title><style>body{font-family:sans-serif;max-width:40em;margin:3em auto;padding:0 1em}"
            "h1{color:" +
            accent + "}</style></head><body><h1>" + htmlEscape(title) + "</h1>\n" + content +
            "</body></html>\n",
        "text/html; charset=utf-8");
}

// JSON nested deeper than any request of the API is refused before it is parsed or printed, both of
// which recurse.
bool nestingWithin(std::string_view text, int limit)
{
    // Counts open brackets outside strings. With limit 2, `[[1]]` reaches depth 2 and passes,
    // while `[[[` fails at its third bracket. Opening and closing brackets are not matched by
    // kind; malformed text is left for the parser to refuse.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // A backslash hides the next character, so the quote in `"a\"["` does not end the string
        // and the bracket after it is not counted.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Separates text from file parts by the same test as Body::parse, so a fault is matched on the
// same fields while the body arrives as after it. Of repeated names the first value stays;
// reporting the repeat is left to Body::parse.
FieldMap textFields(const MultipartResult& form)
{
    FieldMap fields;
    for (const FormPart& part : form.parts) {
        if (!part.filename && part.name != "file")
            fields.emplace(part.name, std::string(part.content));
    }
    return fields;
}

// The result refers into object, which must outlive it. A member whose value is null counts as
// present, so callers still have to check the type.
const json& jsonMember(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        throw HttpError(400, std::string("missing \"") + key + "\"");
    return *found;
}

std::string stringMember(const json& object, const char* key)
{
    const json& value = jsonMember(object, key);
    if (!value.is_string())
        throw HttpError(400, std::string("\"") + key + "\" must be a string");
    return value.get<std::string>();
}

// Returns a reference into fields, valid as long as the map is. An empty value is refused just as
// a missing one is, so callers can rely on at least one byte.
const std::string& textField(const FieldMap& fields, const char* name,
                             std::size_t maxBytes = kMaxTextFieldBytes)
{
    const auto found = fields.find(name);
    if (found == fields.end())
        throw HttpError(400, std::string("missing field \"") + name + "\"");
    if (found->second.empty() || found->second.size() > maxBytes)
        throw HttpError(400, std::string("field \"") + name + "\" must have 1 to " +
                                 std::to_string(maxBytes) + " bytes");
    return found->second;
}

// A file name as the user's file system had it: one path component, never a path.
const std::string& fileNameField(const FieldMap& fields)
{
    // The limit of 1024 is in bytes, not characters. Only the whole names `.` and `..` are
    // refused, so `a..b` passes while `a/b` does not.
    const std::string& name = textField(fields, "file_name", 1024);
    if (name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw HttpError(400, "\"file_name\" must be a file name, not a path");
    return name;
}

// Paths of one segment after a prefix, made of the characters the service uses for slugs.
bool isSlug(std::string_view text)
{
    // The test for empty text is needed because all_of is true for an empty range. Upper-case
    // letters fail too, and so does a slash, which keeps a slug to one path segment.
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

} // namespace

// A request body and what it holds. Parts of a form point into `raw`, so a Body stays where it was made.
struct Service::Body
{
    Body() = default;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    std::string raw;
    bool multipart = false;
    MultipartResult form;
    FieldMap fields; // text parts of a form, or the members of a JSON object as text
    // Points into form.parts, so that vector must not change once parse has set this.
    const FormPart* file = nullptr;
    // Kept instead of thrown, so that a malformed form can still be logged with the fields that
    // were read. uploadChunk turns it into a 400.
    std::string formError;
    std::optional<json> object; // a body that is a JSON object

    // Fills the members from raw, which must be complete and must not change afterwards. It does
    // not report bad input itself: formError or an empty object records it, and the handler that
    // needs the body refuses it.
    void parse(const std::string& contentType)
    {
        if (const auto boundary = multipartBoundary(contentType)) {
            multipart = true;
            form = parseMultipart(raw, *boundary);
            formError = form.error;
            for (const FormPart& part : form.parts) {
                if (part.filename || part.name == "file") {
                    // The scan goes on after a problem: file ends up at the last file part, and
                    // formError holds the last problem found.
                    if (file)
                        formError = "more than one file part";
                    file = &part;
                } else if (!fields.emplace(part.name, std::string(part.content)).second) {
                    // emplace leaves the first value in place, so the log shows that one.
                    formError = "field \"" + part.name + "\" appears twice";
                }
            }
        } else if (!raw.empty() && nestingWithin(raw, kMaxJsonDepth)) {
            // With exceptions switched off, invalid text gives a discarded value, which is not an
            // object. Bad JSON, an array and text nested too deeply therefore all end in the same
            // refusal from jsonObject.
            json parsed = json::parse(raw, nullptr, false);
            if (parsed.is_object()) {
                // Strings are stored as they are and other values as their JSON text:
                // `{"a":"x","n":5}` gives a = x and n = 5. This has to come before parsed is moved
                // away.
                for (const auto& item : parsed.items())
                    fields[item.key()] =
                        item.value().is_string() ? item.value().get<std::string>() : dumpJson(item.value());
                object = std::move(parsed);
            }
        }
    }

    const json& jsonObject() const
    {
        if (!object)
            throw HttpError(400, "The body must be a JSON object.");
        return *object;
    }

    // Describes a file part by name, type and size only, so uploaded chunks do not pile up in the
    // request log.
    json logFields() const
    {
        json logged = json::object();
        for (const auto& [name, value] : fields)
            logged[name] = value;
        if (file) {
            logged["file"] = {{"filename", file->filename.value_or("")},
                              {"content_type", file->contentType},
                              {"size", file->content.size()}};
        }
        return logged;
    }
};

// Members are built in the order the class declares them, whatever the order here. m_db must be
// declared before the three that are given it, and m_store before m_transfers.
Service::Service(const ServiceOptions& options, std::function<void(const std::string&)> announce)
    : m_options(options), m_db(options.dataDir / "localservice.sqlite3"), m_store(options.dataDir, m_db),
      m_accounts(m_db, announce, options.dev), m_transfers(m_db, m_store, options.publicUrl, announce)
{}

void Service::install(ConnectionServer& server)
{
    // Not owned. pause and stall use this pointer without a check, so the server must exist for as
    // long as requests are being handled.
    m_server = &server;
    // The library takes one limit for all paths, so it gets the larger one; the smaller limit for
    // other paths is enforced by the checks below and in handle.
    server.set_payload_max_length(kMaxUploadBody);
    // A client that asks first is told before it sends a body that is too large.
    server.set_expect_100_continue_handler([](const Request& request, Response& response) {
        // Returning 100 invites the client to send the body; another value is the final status. A
        // missing Content-Length reads as 0 and passes here.
        if (request.get_header_value<std::uint64_t>("Content-Length") <= bodyLimit(request.path))
            return 100;
        ConnectionServer::current().closeAfterReply = true;
        replyError(response, 413, reasonFor(413));
        return 413;
    });
    server.set_pre_routing_handler([](const Request& request, Response& response) {
        ConnectionContext& connection = ConnectionServer::current();
        const bool hasBody = request.has_header("Transfer-Encoding") ||
                             request.get_header_value<std::uint64_t>("Content-Length") > 0;
        // GET bodies are not read by the library: the connection cannot carry another request after one.
        if (hasBody && (request.method == "GET" || request.method == "HEAD"))
            connection.closeAfterReply = true;
        if (request.path.size() > kMaxPathBytes) {
            connection.closeAfterReply = true;
            replyError(response, 414, reasonFor(414));
            return httplib::Server::HandlerResponse::Handled;
        }
        // Only an announced length can be judged here. A chunked body has none, passes as 0 and is
        // measured by the reader in handle as it arrives.
        if (request.get_header_value<std::uint64_t>("Content-Length") > bodyLimit(request.path)) {
            // Refused before a byte of it is read; the connection closes after the answer.
            connection.closeAfterReply = true;
            replyError(response, 413, reasonFor(413));
            response.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Both handlers capture this, so the service must outlive the server's use of them. The reader
    // is passed by pointer and is valid only during the call.
    auto withBody = [this](const Request& request, Response& response, const httplib::ContentReader& reader) {
        handle(request, response, &reader);
    };
    auto withoutBody = [this](const Request& request, Response& response) {
        handle(request, response, nullptr);
    };
    // The patterns match any path, so unknown paths and wrong methods reach handle too: they are
    // logged, can meet a fault and get their 404 or 405 from route. The library serves HEAD
    // through the GET handlers.
    server.Get(".*", withoutBody);
    server.Options(".*", withoutBody);
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);
    // Fills in a JSON message for errors the library raises itself, and keeps a body that a
    // handler has already written.
    server.set_error_handler([](const Request&, Response& response) {
        if (response.body.empty())
            replyError(response, response.status, reasonFor(response.status));
    });
    // The last net. Errors thrown by route are answered inside handle; this one covers what is
    // thrown outside its try block.
    server.set_exception_handler([](const Request&, Response& response, std::exception_ptr) {
        replyError(response, 500, reasonFor(500));
    });
}

// Sleeps in steps of 10 ms so that a stopping server is not held up by a long delay. Returns false
// if the server is stopping, and the caller should then give up on the request.
bool Service::pause(std::int64_t milliseconds) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (m_server->stopping())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !m_server->stopping();
}

// Ends at the time cap, when the server stops or when the client has gone. It does not say which,
// and the callers drop the connection in each case.
void Service::stall() const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallCapMs);
    while (std::chrono::steady_clock::now() < until && !m_server->stopping() &&
           !ConnectionServer::clientGone())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

json Service::requestEntry(const Request& request) const
{
    json headers = json::object();
    for (const auto& [name, value] : request.headers) {
        // Set by the library for handlers, not sent by the client.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        const std::string key = toLowerAscii(name);
        // Repeated headers are joined under one lower-case key: `Accept: a` and `accept: b` become
        // `a, b`.
        headers[key] = headers.contains(key) ? headers[key].get<std::string>() + ", " + value : value;
    }
    const std::string& contentType = ConnectionServer::current().contentType;
    // The value kept with the connection replaces one found among the headers; it is also the one
    // handle parses the body with.
    if (!contentType.empty())
        headers["content-type"] = contentType;
    const std::size_t question = request.target.find('?');
    // fields and status are placeholders: handle fills them in with setFields and setStatus. The
    // query is cut from the raw target, so it is logged without decoding.
    return {{"method", request.method},
            {"path", request.path},
            {"query", question == std::string::npos ? "" : request.target.substr(question + 1)},
            {"headers", headers},
            {"fields", json::object()},
            {"status", 0}};
}

// Takes one request from log entry to reply. The order matters: the fault is chosen as early as
// possible, the body is read and parsed, the fields are logged, a fault that replaces the answer
// acts, then route runs, and last come the faults that withhold a finished answer. Since several
// steps can drop the connection, connection.dropped is tested again before each later stage. A
// null reader means that the method is served without reading a body.
void Service::handle(const Request& request, Response& response, const httplib::ContentReader* reader)
{
    ConnectionContext& connection = ConnectionServer::current();
    // The control calls of a test neither use up a queued fault nor show up in the log that the
    // test reads.
    const bool watched = m_options.dev && request.path.rfind("/__dev/", 0) != 0;
    std::optional<RequestLog::Id> logId;
    if (watched)
        logId = m_log.begin(requestEntry(request));

    // Which queued fault applies is decided as soon as the request shows enough: at once for one that
    // names only the path, once the form fields have arrived for one that names an action or chunk.
    Body body;
    FaultQueue::Decision decision;
    // Starts as decided when no fault can apply to this path, which spares the scanning of the
    // arriving body.
    bool decided = !(watched && m_faults.anyFor(request.path));
    // May run several times: an Undecided outcome leaves decided false, and a later call with more
    // fields tries again. The delay of a fault is served here, so it can hold up the reading of
    // the body. If the server stops meanwhile, the connection is dropped.
    auto decide = [&](const FieldMap* fields) {
        decision = m_faults.decide(request.path, fields);
        decided = decision.outcome != FaultQueue::Outcome::Undecided;
        if (decision.outcome == FaultQueue::Outcome::Fault && decision.fault.delayMs > 0 &&
            !pause(decision.fault.delayMs))
            ConnectionServer::dropCurrent();
    };
    // A reference, not a copy: it shows whatever decide last stored, and means something only when
    // the outcome is Fault.
    const Fault& fault = decision.fault;
    // Compares against all bytes read so far. With closeAfterBytes = 1000 and pieces of 400 bytes,
    // the totals 400 and 800 go on and 1200 is due. A value of 0 is due before anything is read.
    auto closeDue = [&] {
        return decision.outcome == FaultQueue::Outcome::Fault && fault.closeAfterBytes &&
               static_cast<std::int64_t>(body.raw.size()) >= *fault.closeAfterBytes;
    };
    if (!decided)
        decide(nullptr);

    const auto boundary = multipartBoundary(connection.contentType);
    const std::size_t limit = bodyLimit(request.path);
    bool tooLarge = false;
    // Stays true when no body is read, so a request without one goes on to route.
    bool complete = true;
    // Without a length or chunked coding a request has no body (and the library would wait for one).
    const bool hasBody = request.has_header("Transfer-Encoding") || request.has_header("Content-Length");
    // The reservation is capped at the limit, so a large announced length does not by itself claim
    // more memory than an accepted body may use.
    if (reader && hasBody && !connection.dropped && !closeDue()) {
        // One allocation of the announced size: growing a 10 MiB buffer step by step costs more than the
        // rest of storing a chunk.
        body.raw.reserve(
            std::min<std::uint64_t>(request.get_header_value<std::uint64_t>("Content-Length"), limit));
        complete = (*reader)([&](const char* data, std::size_t size) {
            // Tested before appending, so raw never grows past the limit. Returning false stops
            // the reader, which leaves complete false; tooLarge then tells this case from a failed
            // read.
            if (body.raw.size() + size > limit) {
                tooLarge = true;
                return false;
            }
            body.raw.append(data, size);
            // Each new piece means parsing again from the start, so this stops once 64 KiB have
            // arrived. If the fields are not known by then, the decision waits for the whole body.
            if (!decided && boundary && body.raw.size() <= kPrefixScanBytes) {
                const MultipartResult prefix = parseMultipart(body.raw, *boundary, true);
                // A malformed form also ends the wait, since more data would not make its fields
                // any clearer; the decision is made on the parts read so far.
                if (prefix.textFieldsKnown || !prefix.error.empty()) {
                    const FieldMap fields = textFields(prefix);
                    decide(&fields);
                }
            }
            if (closeDue())
                ConnectionServer::dropCurrent();
            return !connection.dropped;
        });
    }
    // The parts of the form are views into raw, so parsing waits until nothing more will be
    // appended.
    if (complete && !connection.dropped)
        body.parse(connection.contentType);
    else if (boundary)
        body.fields = textFields(parseMultipart(body.raw, *boundary, true)); // what arrived, for the log
    // The last chance to choose a fault, now with the final fields; for a JSON body these are its
    // members. A request without a body gets here with an empty map.
    if (!decided && !connection.dropped)
        decide(&body.fields);
    // Logged before route runs, so a request that is refused or fails still shows what it sent.
    if (logId)
        m_log.setFields(*logId, body.logFields());

    bool answered = false;
    // These faults act in place of route, so the request has no effect on accounts, transfers or
    // stored chunks. If several are set, closeAfterBytes goes before stall, and stall before
    // status.
    if (decision.outcome == FaultQueue::Outcome::Fault && !connection.dropped) {
        if (fault.closeAfterBytes) {
            ConnectionServer::dropCurrent(); // the body was shorter than the bytes to read
        } else if (fault.stall) {
            stall();
            ConnectionServer::dropCurrent();
        } else if (fault.status) {
            response.status = *fault.status;
            response.set_content(fault.body, "application/json");
            answered = true;
        }
    }
    // Status 0 in the log stands for a request that got no answer.
    if (connection.dropped) {
        if (logId)
            m_log.setStatus(*logId, 0);
        return;
    }
    if (!answered) {
        try {
            // Thrown inside the try so that it is answered like any other refusal. The unread rest
            // of the body would be taken for the next request, so the connection has to close. The
            // status is 413 for a body over the limit, otherwise an error status already set
            // during reading, otherwise 400.
            if (!complete) {
                connection.closeAfterReply = true;
                const int status = tooLarge ? 413 : response.status >= 400 ? response.status : 400;
                throw HttpError(status, tooLarge ? reasonFor(413) : "The request body could not be read.");
            }
            route(request, response, body);
        } catch (const HttpError& error) {
            replyError(response, error.status(), error.what());
        } catch (const std::exception& error) {
            replyError(response, 500, std::string("Internal error: ") + error.what());
        }
    }
    if (decision.outcome == FaultQueue::Outcome::Fault && fault.holdReply) {
        // Handled, and the answer never comes while the client waits: a test can end the client in that
        // window. Logged with the status it held back, which tells the test the work is done.
        if (logId)
            m_log.setStatus(*logId, response.status);
        stall();
        ConnectionServer::dropCurrent();
        return;
    }
    // Unlike holdReply, this does not wait, and it logs 0 instead of the status the client would
    // have seen.
    if (decision.outcome == FaultQueue::Outcome::Fault && fault.dropReply) {
        // Handled, and only the answer is lost: what a client sees when the connection drops too late.
        ConnectionServer::dropCurrent();
        if (logId)
            m_log.setStatus(*logId, 0);
        return;
    }
    if (connection.closeAfterReply)
        response.set_header("Connection", "close");
    if (logId)
        m_log.setStatus(*logId, response.status);
}

namespace {

// The session token from "Authorization: Bearer" or "X-Corvex-Token"; both, when sent, must agree.
std::string sessionToken(const Request& request)
{
    // The first 7 characters are compared without regard to case, so `BEARER abc` gives `abc`. An
    // empty bearer value falls back to the other header. With neither header the result is empty,
    // and judging that is left to m_accounts.
    std::string bearer;
    const std::string authorization = request.get_header_value("Authorization");
    if (toLowerAscii(authorization.substr(0, 7)) == "bearer ")
        bearer = authorization.substr(7);
    const std::string custom = request.get_header_value("X-Corvex-Token");
    if (!bearer.empty() && !custom.empty() && bearer != custom)
        throw HttpError(401, "The two session token headers disagree.");
    return bearer.empty() ? custom : bearer;
}

} // namespace

User Service::authenticate(const Request& request)
{
    return m_accounts.authenticate(sessionToken(request));
}

void Service::route(const Request& request, Response& response, const Body& body)
{
    const std::string& path = request.path;
    // Comes before the method checks, so without dev mode these paths give 404 for any method, as
    // if they did not exist.
    if (path.rfind("/__dev/", 0) == 0) {
        if (!m_options.dev)
            throw HttpError(404, reasonFor(404));
        return routeDev(request, response, body);
    }
    if (request.method == "GET" || request.method == "HEAD")
        return routeGet(request, response);
    // The method is judged before the path: PUT on an unknown path gives 405, and only POST on one
    // reaches the 404 below.
    if (request.method != "POST" || contains(kGetPaths, path))
        throw HttpError(405, reasonFor(405));
    if (!contains(kPostPaths, path))
        throw HttpError(404, reasonFor(404));

    if (path == kUploadPath)
        return uploadChunk(body, response);
    if (path == "/api/desktop/auth_send_otp.php") {
        m_accounts.sendCode(stringMember(body.jsonObject(), "email"));
        return replyJson(response, 200, {{"success", true}, {"message", "A sign-in code is on its way."}});
    }
    if (path == "/api/desktop/auth_verify_otp.php") {
        const json& object = body.jsonObject();
        // Both members are read before verifyCode runs, so a request that lacks one is refused
        // without a code being tried.
        const std::string email = stringMember(object, "email");
        const auto [token, user] = m_accounts.verifyCode(email, stringMember(object, "code"));
        return replyJson(response, 200,
                         {{"success", true},
                          {"session_token", token},
                          {"expires_in_days", Accounts::kSessionDays},
                          {"user", m_accounts.profileJson(user)}});
    }

    // The calls of a signed-in user: the token is checked before the body.
    const User user = authenticate(request);
    if (path == "/api/desktop/logout.php") {
        // Logout may come without a body. One that is sent must be a JSON object; the call is made
        // only for the error it throws.
        if (!body.raw.empty())
            body.jsonObject();
        m_accounts.endSession(sessionToken(request));
        return replyJson(response, 200, {{"success", true}});
    }
    if (path == "/api/desktop/create_transfer.php") {
        const json transfer = m_transfers.create(user, body.jsonObject());
        return replyJson(response, 200, {{"success", true}, {"transfer", transfer}});
    }
    // revoke.php
    const json& id = jsonMember(body.jsonObject(), "transfer_id");
    // The JSON number 5 passes; 5.0 and "5" are refused rather than converted.
    if (!id.is_number_integer())
        throw HttpError(400, "\"transfer_id\" must be an integer");
    m_transfers.revoke(user, id.get<std::int64_t>());
    replyJson(response, 200, {{"success", true}, {"message", "The transfer was revoked."}});
}

void Service::routeGet(const Request& request, Response& response)
{
    // Fixed pages come first, then the API, then `/d/`, and portals last. A portal whose slug is
    // `account` would therefore never be shown.
    const std::string& path = request.path;
    if (path == "/") {
        return replyPage(response, "Corvex local service",
                         "<p>A local file-transfer service for Corvex. Sign in from the Corvex tray app; the "
                         "sign-in codes appear where this service runs.</p>\n");
    }
    if (path == "/account/" || path == "/account") {
        return replyPage(response, "Your account",
                         "<p>Plans, points and transfers are managed from the Corvex tray app on this local "
                         "service.</p>\n");
    }
    if (path == "/api/desktop/me.php") {
        const User user = authenticate(request);
        return replyJson(response, 200, {{"success", true}, {"user", m_accounts.profileJson(user)}});
    }
    if (path == "/api/desktop/transfers.php") {
        const User user = authenticate(request);
        std::int64_t limit = kDefaultTransferLimit;
        // Without the parameter the limit is 20. Values such as 0 or 101 are refused, not moved
        // into range.
        if (request.has_param("limit")) {
            const auto parsed = parseDecimal(request.get_param_value("limit"));
            if (!parsed || *parsed < 1 || *parsed > kMaxTransferLimit)
                throw HttpError(400, "\"limit\" must be an integer from 1 to " +
                                         std::to_string(kMaxTransferLimit));
            limit = *parsed;
        }
        return replyJson(response, 200, {{"success", true}, {"transfers", m_transfers.list(user, limit)}});
    }
    if (path.rfind("/d/", 0) == 0) {
        const std::string rest = path.substr(3);
        // For `/d/abc/2`, rest is `abc/2`, the slug is `abc` and the index passed on is `2`.
        // Without a second slash, slash is npos, the whole rest is the slug and the list page is
        // shown.
        const std::size_t slash = rest.find('/');
        const std::string slug = rest.substr(0, slash);
        if (!isSlug(slug))
            throw HttpError(404, "Transfer not found.");
        if (slash != std::string::npos)
            return download(request, response, slug, rest.substr(slash + 1));
        const Transfers::Page page = m_transfers.page(slug);
        std::string list = "<ul>\n";
        // The position in this list becomes the number in the link, which download hands to
        // startDownload. Both must therefore order the files of a transfer the same way.
        for (std::size_t i = 0; i < page.files.size(); ++i) {
            list += "<li><a href=\"/d/" + slug + "/" + std::to_string(i) + "\">" +
                    htmlEscape(page.files[i].originalName) + "</a> (" + std::to_string(page.files[i].size) +
                    " bytes)</li>\n";
        }
        return replyPage(response, page.title, list + "</ul>\n");
    }
    // Tells a known path with the wrong method from an unknown one. No path with a further slash
    // can match the slug test below.
    if (contains(kPostPaths, path))
        throw HttpError(405, reasonFor(405));
    if (isSlug(path.substr(1))) {
        if (const auto portal = m_accounts.portal(path.substr(1)))
            return replyPage(response, portal->first,
                             "<p>Transfers from " + htmlEscape(portal->first) + ".</p>\n", portal->second);
    }
    throw HttpError(404, reasonFor(404));
}

void Service::download(const Request& request, Response& response, const std::string& slug,
                       const std::string& index)
{
    const auto position = parseDecimal(index);
    if (!position || *position < 0)
        throw HttpError(404, "Not found.");
    // The last argument is true only for GET, which lets startDownload tell a real download from a
    // HEAD request.
    const Transfers::Download file = m_transfers.startDownload(slug, *position, request.method == "GET");
    const std::string path = m_store.storedFile(file.storedName).string();
    // Opened before any header is set, so a missing file can still be answered with 410. Once
    // open, the data stays readable even if the file is unlinked during the download.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw HttpError(410, "This file is no longer available.");
    // The provider runs after this function has returned and has to be copyable, so the copies
    // share the descriptor and the last one to go closes it.
    auto descriptor = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    response.status = 200;
    response.set_header("Content-Disposition", attachmentDisposition(file.originalName));
    response.set_header("X-Content-Type-Options", "nosniff");
    // The announced length is the recorded size. If the stored file is shorter, pread returns 0
    // and the provider returns false, so the transfer breaks off instead of passing for complete.
    response.set_content_provider(
        static_cast<std::size_t>(file.size), file.mimeType,
        [descriptor](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Sends at most 262,144 bytes per call; the library calls again with a higher offset
            // until the announced size is reached. pread takes the offset as an argument, so no
            // file position has to be kept.
            std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
            const ssize_t got =
                ::pread(*descriptor, buffer.data(), buffer.size(), static_cast<off_t>(offset));
            return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
}

void Service::uploadChunk(const Body& body, Response& response)
{
    // These checks apply to all actions, so a broken form is refused before any field is used.
    if (!body.multipart)
        throw HttpError(400, "The body must be a multipart/form-data form.");
    if (!body.formError.empty())
        throw HttpError(400, "Malformed form: " + body.formError + ".");
    // Covers each text field, including those the chosen action does not read. The tighter limits
    // of single fields follow in the action branches.
    for (const auto& [name, value] : body.fields) {
        if (value.size() > kMaxTextFieldBytes)
            throw HttpError(400, "field \"" + name + "\" is too long");
        if (!isValidUtf8(value))
            throw HttpError(400, "field \"" + name + "\" is not UTF-8 text");
    }
    const std::string& action = textField(body.fields, "action");
    if (action == "check") {
        // Called only for its check: the name is not used by the probe, but a bad one is refused
        // now and not first at assembly.
        fileNameField(body.fields);
        const UploadGeometry upload = UploadGeometry::fromFields(body.fields);
        const ChunkProbe probe = m_store.probe(upload);
        const auto count = static_cast<std::int64_t>(probe.existingChunks.size());
        // 50 of 200 bytes gives 25. For an empty file the byte ratio would divide by zero, so
        // chunks are counted instead: 0 of 1 gives 0 and 1 of 1 gives 100.
        const double percent =
            upload.fileSize > 0
                ? 100.0 * static_cast<double>(probe.uploadedBytes) / static_cast<double>(upload.fileSize)
                : 100.0 * static_cast<double>(count) / static_cast<double>(upload.totalChunks);
        return replyJson(response, 200,
                         {{"success", true},
                          {"resumable", count > 0},
                          {"existing_chunks", probe.existingChunks},
                          {"existing_count", count},
                          {"uploaded_bytes", probe.uploadedBytes},
                          {"total_chunks", upload.totalChunks},
                          {"progress_percent", percent},
                          {"is_complete", count == upload.totalChunks}});
    }
    if (action == "upload") {
        // Both ids are checked for presence and length here; their values are first used by
        // assemble.
        textField(body.fields, "session_id", 128);
        textField(body.fields, "file_id", 128);
        fileNameField(body.fields);
        const UploadGeometry upload = UploadGeometry::fromFields(body.fields);
        const auto index = parseDecimal(textField(body.fields, "chunk_index"));
        // Must come before chunkLength and store, which take the index as given. With 3 chunks, 0
        // to 2 pass.
        if (!index || *index < 0 || *index >= upload.totalChunks)
            throw HttpError(400,
                            "\"chunk_index\" must be from 0 to " + std::to_string(upload.totalChunks - 1));
        if (!body.file)
            throw HttpError(400, "missing the file part \"file\"");
        const auto size = static_cast<std::int64_t>(body.file->content.size());
        // The length must match exactly what the geometry gives for this index, so a chunk cut
        // short is refused and not stored.
        if (size != upload.chunkLength(*index))
            throw HttpError(400, "Chunk " + std::to_string(*index) + " must hold " +
                                     std::to_string(upload.chunkLength(*index)) + " bytes, not " +
                                     std::to_string(size) + ".");
        m_store.store(upload, *index, body.file->content);
        return replyJson(response, 200, {{"success", true}, {"chunk_index", *index}, {"size", size}});
    }
    if (action == "assemble") {
        // The references point into body.fields, which lives in handle until the reply has been
        // built.
        const std::string& sessionId = textField(body.fields, "session_id", 128);
        const std::string& fileId = textField(body.fields, "file_id", 128);
        const std::string& fileName = fileNameField(body.fields);
        const UploadGeometry upload = UploadGeometry::fromFields(body.fields);
        return replyJson(response, 200, m_store.assemble(upload, sessionId, fileId, fileName).toJson());
    }
    throw HttpError(400, "Unknown action \"" + action + "\".");
}

void Service::routeDev(const Request& request, Response& response, const Body& body)
{
    const std::string& path = request.path;
    // HEAD does not count as GET here. A wrong method on one of these paths falls through to the
    // 404 at the end, not to a 405.
    const bool get = request.method == "GET";
    if (get && path == "/__dev/code") {
        const auto code = m_accounts.lastCode(request.get_param_value("email"));
        if (!code)
            throw HttpError(404, "No code was sent to this address.");
        return replyJson(response, 200, {{"code", *code}});
    }
    if (get && path == "/__dev/requests")
        return replyJson(response, 200, {{"requests", m_log.all()}});
    if (request.method == "POST" && path == "/__dev/user") {
        m_accounts.updateUser(body.jsonObject());
        return replyJson(response, 200, {{"success", true}});
    }
    if (request.method == "POST" && path == "/__dev/expire") {
        const json& id = jsonMember(body.jsonObject(), "id");
        if (!id.is_number_integer())
            throw HttpError(400, "\"id\" must be an integer");
        m_transfers.expireNow(id.get<std::int64_t>());
        return replyJson(response, 200, {{"success", true}});
    }
    if (request.method == "POST" && path == "/__dev/faults") {
        const json& list = jsonMember(body.jsonObject(), "faults");
        if (!list.is_array())
            throw HttpError(400, "\"faults\" must be an array");
        // The whole list is read before any of it is queued, so an entry that makes fromJson throw
        // leaves the queue as it was.
        std::vector<Fault> faults;
        for (const json& item : list)
            faults.push_back(Fault::fromJson(item));
        m_faults.add(std::move(faults));
        return replyJson(response, 200, {{"success", true}});
    }
    if (request.method == "POST" && path == "/__dev/reset") {
        m_faults.clear();
        m_log.clear();
        m_accounts.forgetCodes();
        {
            // The inner block releases the database lock before m_store.clear is called; m_store
            // was built on the same m_db.
            auto lock = m_db.lock();
            m_db.clearAll();
        }
        m_store.clear();
        return replyJson(response, 200, {{"success", true}});
    }
    throw HttpError(404, reasonFor(404));
}

} // namespace corvex::localservice
