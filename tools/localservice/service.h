#pragma once

#include "accounts.h"
#include "chunkstore.h"
#include "database.h"
#include "devhooks.h"
#include "transfers.h"

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <string>

namespace corvex::localservice {

class ConnectionServer;

struct ServiceOptions
{
    std::filesystem::path dataDir;
    std::string publicUrl; // scheme, host and port, without a trailing slash
    bool dev = false;      // the /__dev/ hooks
};

// The HTTP API of the file-transfer service and its web pages, over the state in the data directory.
class Service
{
public:
    // `announce` prints a line for the person running the service (sign-in codes, receipts).
    Service(const ServiceOptions& options, std::function<void(const std::string&)> announce);

    void install(ConnectionServer& server);

private:
    struct Body;

    void handle(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* reader);
    void route(const httplib::Request& request, httplib::Response& response, const Body& body);
    void routeGet(const httplib::Request& request, httplib::Response& response);
    void routeDev(const httplib::Request& request, httplib::Response& response, const Body& body);
    void uploadChunk(const Body& body, httplib::Response& response);
    void download(const httplib::Request& request, httplib::Response& response, const std::string& slug,
                  const std::string& index);
    nlohmann::json requestEntry(const httplib::Request& request) const;
    User authenticate(const httplib::Request& request);
    // Waits in short steps so that a stop ends the wait; false when the service is stopping.
    bool pause(std::int64_t milliseconds) const;
    void stall() const;

    ServiceOptions m_options;
    ConnectionServer* m_server = nullptr;
    Database m_db;
    ChunkStore m_store;
    Accounts m_accounts;
    Transfers m_transfers;
    FaultQueue m_faults;
    RequestLog m_log;
};

} // namespace corvex::localservice
