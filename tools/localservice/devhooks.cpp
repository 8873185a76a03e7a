/*
 * Lets tests queue misbehaviours for chosen requests and read back what was received.
 * Fault::fromJson validates a description, FaultQueue::add stores it, and decide picks the first
 * match for a request and spends one use of it. RequestLog::begin returns an id through which
 * fields and status are filled in later. Queue and log each guard their state with their own
 * mutex, so their methods may be called from several threads.
 */
#include "devhooks.h"

#include "httperror.h"
#include "util.h"

#include <algorithm>

namespace corvex::localservice {

namespace {

// 600,000 ms is ten minutes.
constexpr std::int64_t kMaxDelayMs = 600'000;

// Both bounds are inclusive, and a float such as 1.0 is refused. The key must be present, since
// at() throws a JSON exception rather than an HttpError. An unsigned number above INT64_MAX turns
// negative in the conversion and so fails the low bound, which is never below 0 in the calls here.
std::int64_t integerIn(const nlohmann::json& value, const char* key, std::int64_t low, std::int64_t high)
{
    const nlohmann::json& member = value.at(key);
    if (!member.is_number_integer() || member.get<std::int64_t>() < low || member.get<std::int64_t>() > high)
        throw HttpError(400, std::string("fault \"") + key + "\" must be an integer from " +
                                 std::to_string(low) + " to " + std::to_string(high));
    return member.get<std::int64_t>();
}

} // namespace

// Checks just the field conditions; the path is compared by FaultQueue. A condition that is not
// set accepts any request, while a set one fails if the request lacks the field.
bool Fault::matches(const FieldMap& fields) const
{
    if (action) {
        const auto found = fields.find("action");
        if (found == fields.end() || found->second != *action)
            return false;
    }
    if (chunkIndex) {
        const auto found = fields.find("chunk_index");
        if (found == fields.end() || parseDecimal(found->second) != chunkIndex)
            return false;
    }
    return true;
}

Fault Fault::fromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        throw HttpError(400, "each fault must be a JSON object");
    static const std::vector<std::string> known = {
        "path", "action", "chunk_index",       "count",      "delay_ms",  "status",
        "body", "stall",  "close_after_bytes", "drop_reply", "hold_reply"};
    // A misspelt key is thus an error instead of a condition or effect that silently goes missing.
    for (const auto& item : value.items()) {
        if (std::find(known.begin(), known.end(), item.key()) == known.end())
            throw HttpError(400, "unknown fault member \"" + item.key() + "\"");
    }
    Fault fault;
    if (!value.contains("path") || !value["path"].is_string() || value["path"].get<std::string>().empty() ||
        value["path"].get<std::string>().front() != '/')
        throw HttpError(400, "fault \"path\" must be a request path starting with /");
    fault.path = value["path"].get<std::string>();
    if (value.contains("action")) {
        if (!value["action"].is_string())
            throw HttpError(400, "fault \"action\" must be a string");
        fault.action = value["action"].get<std::string>();
    }
    if (value.contains("chunk_index"))
        fault.chunkIndex = integerIn(value, "chunk_index", 0, INT64_MAX);
    if (value.contains("count"))
        fault.count = integerIn(value, "count", 1, 1'000'000);
    if (value.contains("delay_ms"))
        fault.delayMs = integerIn(value, "delay_ms", 0, kMaxDelayMs);
    if (value.contains("status"))
        fault.status = static_cast<int>(integerIn(value, "status", 100, 599));
    if (value.contains("body")) {
        if (!value["body"].is_string())
            throw HttpError(400, "fault \"body\" must be a string");
        fault.body = value["body"].get<std::string>();
    }
    if (value.contains("stall")) {
        if (!value["stall"].is_boolean())
            throw HttpError(400, "fault \"stall\" must be a boolean");
        fault.stall = value["stall"].get<bool>();
    }
    if (value.contains("close_after_bytes"))
        fault.closeAfterBytes = integerIn(value, "close_after_bytes", 0, INT64_MAX);
    if (value.contains("drop_reply")) {
        if (!value["drop_reply"].is_boolean())
            throw HttpError(400, "fault \"drop_reply\" must be a boolean");
        fault.dropReply = value["drop_reply"].get<bool>();
    }
    if (value.contains("hold_reply")) {
        if (!value["hold_reply"].is_boolean())
            throw HttpError(400, "fault \"hold_reply\" must be a boolean");
        fault.holdReply = value["hold_reply"].get<bool>();
    }
    // Counts the chosen outcomes: status 503 together with stall true gives 2 and is refused. A
    // delay is not counted, so it may accompany one of them.
    if (int(fault.status.has_value()) + int(fault.stall) + int(fault.closeAfterBytes.has_value()) +
            int(fault.dropReply) + int(fault.holdReply) >
        1)
        throw HttpError(400, "a fault has at most one of \"status\", \"stall\", \"close_after_bytes\", "
                             "\"drop_reply\" and \"hold_reply\"");
    // The body alone is no effect, so a fault with just "path" and "body" is refused, as is one
    // whose sole effect is a delay of 0.
    if (!fault.status && !fault.stall && !fault.closeAfterBytes && !fault.dropReply && !fault.holdReply &&
        fault.delayMs == 0)
        throw HttpError(400, "a fault needs \"status\", \"stall\", \"close_after_bytes\", \"drop_reply\", "
                             "\"hold_reply\" or \"delay_ms\"");
    return fault;
}

void FaultQueue::add(std::vector<Fault> faults)
{
    std::lock_guard lock(m_mutex);
    for (Fault& fault : faults)
        m_faults.push_back(std::move(fault));
}

void FaultQueue::clear()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

// Looks at the path alone and spends nothing, so true does not promise that decide() will find a
// match.
bool FaultQueue::anyFor(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_faults.begin(), m_faults.end(), [&](const Fault& f) { return f.path == path; });
}

FaultQueue::Decision FaultQueue::decide(const std::string& path, const FieldMap* fields)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->path != path)
            continue;
        // Stops here instead of skipping ahead, or a later fault could overtake this one. The
        // queue is left unchanged, so the caller can ask again once the fields are known.
        if (it->needsFields() && !fields)
            return {Outcome::Undecided, {}};
        if (it->needsFields() && !it->matches(*fields))
            continue;
        // The fault is copied before its count drops, because the erase below destroys the queued
        // one. With count 2, the copy says 2 and the queue keeps 1; the next match takes it to 0
        // and removes it.
        Decision decision{Outcome::Fault, *it};
        if (--it->count == 0)
            m_faults.erase(it);
        return decision;
    }
    return {Outcome::NoFault, {}};
}

// Ids keep rising while old entries fall out. The first 10000 calls return 0 to 9999; the next
// drops entry 0, moves m_firstId to 1 and returns 1 + 10000 - 1 = 10000.
RequestLog::Id RequestLog::begin(nlohmann::json entry)
{
    std::lock_guard lock(m_mutex);
    if (m_entries.size() == kCapacity) {
        m_entries.pop_front();
        ++m_firstId;
    }
    m_entries.push_back(std::move(entry));
    return m_firstId + m_entries.size() - 1;
}

// The caller must hold m_mutex, and the pointer is good only while it does. Testing the lower
// bound first keeps the unsigned subtraction from wrapping.
nlohmann::json* RequestLog::find(Id id)
{
    if (id < m_firstId || id - m_firstId >= m_entries.size())
        return nullptr;
    return &m_entries[id - m_firstId];
}

void RequestLog::setFields(Id id, nlohmann::json fields)
{
    std::lock_guard lock(m_mutex);
    if (nlohmann::json* entry = find(id))
        (*entry)["fields"] = std::move(fields);
}

void RequestLog::setStatus(Id id, int status)
{
    std::lock_guard lock(m_mutex);
    // An entry that was pushed out or cleared while its request was still running is simply no
    // longer updated.
    if (nlohmann::json* entry = find(id))
        (*entry)["status"] = status;
}

nlohmann::json RequestLog::all() const
{
    std::lock_guard lock(m_mutex);
    nlohmann::json list = nlohmann::json::array();
    for (const nlohmann::json& entry : m_entries)
        list.push_back(entry);
    return list;
}

void RequestLog::clear()
{
    std::lock_guard lock(m_mutex);
    // Moves past the removed ids instead of starting again at 0, so a late update cannot land on a
    // newer entry. After clearing ids 0 to 2, the next begin() returns 3 and setStatus(1, ...)
    // finds nothing.
    m_firstId += m_entries.size();
    m_entries.clear();
}

} // namespace corvex::localservice
