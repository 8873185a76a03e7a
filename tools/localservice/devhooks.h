#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvex::localservice {

// Form fields (or JSON body members) of a request as text.
using FieldMap = std::map<std::string, std::string>;

// A misbehaviour queued by a test for matching requests.
struct Fault
{
    std::string path;
    std::optional<std::string> action;
    std::optional<std::int64_t> chunkIndex;
    std::int64_t count = 1;
    std::int64_t delayMs = 0;
    std::optional<int> status; // answer this instead of running the real handler
    std::string body;
    bool stall = false;
    std::optional<std::int64_t> closeAfterBytes;
    bool dropReply = false; // handled as usual, then closed without the answer
    bool holdReply = false; // handled as usual, then the answer held back until the client goes away

    bool needsFields() const { return action || chunkIndex; }
    bool matches(const FieldMap& fields) const;

    // Reads one fault of a POST /__dev/faults body; throws HttpError(400) when it is malformed.
    static Fault fromJson(const nlohmann::json& value);
};

class FaultQueue
{
public:
    enum class Outcome
    {
        Undecided,
        NoFault,
        Fault
    };
    struct Decision
    {
        Outcome outcome = Outcome::NoFault;
        Fault fault;
    };

    void add(std::vector<Fault> faults);
    void clear();
    bool anyFor(const std::string& path) const;
    // The first queued fault that matches, in queue order; its count is spent. `fields` is null while the
    // request's fields are not known yet: then a fault that needs them leaves the decision open.
    Decision decide(const std::string& path, const FieldMap* fields);

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
};

// The requests the service received, for tests to check what a client sent.
class RequestLog
{
public:
    using Id = std::uint64_t;

    Id begin(nlohmann::json entry);
    void setFields(Id id, nlohmann::json fields);
    void setStatus(Id id, int status);
    nlohmann::json all() const;
    void clear();

private:
    nlohmann::json* find(Id id);

    static constexpr std::size_t kCapacity = 10000; // the oldest entries go first
    mutable std::mutex m_mutex;
    std::deque<nlohmann::json> m_entries;
    Id m_firstId = 0;
};

} // namespace corvex::localservice
