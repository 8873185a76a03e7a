#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvex::localservice {

class ChunkStore;
class Database;
struct User;

// Transfers: made from assembled files, listed, revoked, and downloaded through their public links.
class Transfers
{
public:
    Transfers(Database& db, ChunkStore& store, std::string publicUrl,
              std::function<void(const std::string&)> announce);

    // The body of a create request, checked member by member; answers the new transfer's record.
    nlohmann::json create(const User& user, const nlohmann::json& body);
    nlohmann::json list(const User& user, std::int64_t limit);
    void revoke(const User& user, std::int64_t transferId);
    // Dev hook: the transfer's retention ends now, whoever owns it; HttpError 404 when there is none.
    void expireNow(std::int64_t transferId);

    struct FileEntry
    {
        std::string originalName;
        std::int64_t size = 0;
    };
    struct Page
    {
        std::string title;
        std::vector<FileEntry> files;
    };
    // A live transfer's files for its download page; HttpError 404 or 410 otherwise.
    Page page(const std::string& slug);

    struct Download
    {
        std::string storedName;
        std::string originalName;
        std::string mimeType;
        std::int64_t size = 0;
    };
    // Answers what to send for file `index`, counting a download when `count` (not for HEAD); HttpError
    // 404 or 410 when it cannot be served.
    Download startDownload(const std::string& slug, std::int64_t index, bool count);

    static constexpr std::int64_t kMaxDownloads = 100;

private:
    // The transfer of that public slug, refused when it cannot be downloaded. The database lock is held.
    std::int64_t liveTransferId(const std::string& slug, bool countDownload);

    Database& m_db;
    ChunkStore& m_store;
    std::string m_publicUrl;
    std::function<void(const std::string&)> m_announce;
};

} // namespace corvex::localservice
