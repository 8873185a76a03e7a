#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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

    // The body of a create request, checked member by member; answers the new transfer's record. The same
    // request again (the same files of the same session, in the same order, by the same user) answers the
    // transfer it made, unless it was revoked.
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
    struct Created
    {
        std::int64_t id = 0;
        std::string slug;
        bool repeated = false; // made by an earlier request
    };
    // The user's live transfer made of exactly these files, when the files belong to one. The database
    // lock is held.
    std::optional<Created> sameCreation(const User& user, const std::vector<std::int64_t>& fileIds,
                                        const std::set<std::int64_t>& ownerTransfers);

    // The transfer of that public slug, refused when it cannot be downloaded. The database lock is held.
    std::int64_t liveTransferId(const std::string& slug, bool countDownload);

    Database& m_db;
    ChunkStore& m_store;
    std::string m_publicUrl;
    std::function<void(const std::string&)> m_announce;
};

} // namespace corvex::localservice
