/*
 * Turns assembled files into transfers with a public slug, and decides whether a transfer may
 * still be shown or downloaded. The database holds the state: a files row without a transfer_id is
 * free, and create() claims it by writing the transfer's id and the file's position, the index
 * startDownload() later looks up. Revocation, expiry and the download limit are columns of the
 * transfer row, tested in liveTransferId(), which page() and startDownload() both go through. The
 * public operations take the database lock and the private helpers run under it. Requests that
 * cannot be met end in an HttpError.
 */
#include "transfers.h"

#include "accounts.h"
#include "chunkstore.h"
#include "database.h"
#include "httperror.h"
#include "util.h"

#include <set>

namespace corvex::localservice {

namespace {

constexpr std::size_t kMaxFilesPerTransfer = 1000;
constexpr std::size_t kMaxTitleBytes = 255;
constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::int64_t kSecondsPerDay = 24 * 3600;

// transferJson() reads these columns by number, from id at 0 to revoked at 10, so a column added
// or moved here must be matched there.
constexpr std::string_view kTransferColumns =
    "id, slug, title, files_count, total_size, download_count, "
    "max_downloads, retention_days, created_at, expires_at, revoked";

// The result refers into body, so body must outlive it. A body that is not a JSON object has no
// members to find and fails with the same 400.
const nlohmann::json& requiredMember(const nlohmann::json& body, const char* key)
{
    const auto found = body.find(key);
    if (found == body.end())
        throw HttpError(400, std::string("missing \"") + key + "\"");
    return *found;
}

std::string stringMember(const nlohmann::json& body, const char* key, std::size_t maxBytes)
{
    const nlohmann::json& value = requiredMember(body, key);
    if (!value.is_string())
        throw HttpError(400, std::string("\"") + key + "\" must be a string");
    // The limit counts bytes, not characters: a title of 128 two-byte letters has 256 bytes and is
    // over the limit of 255.
    if (value.get_ref<const std::string&>().size() > maxBytes)
        throw HttpError(400,
                        std::string("\"") + key + "\" is longer than " + std::to_string(maxBytes) + " bytes");
    return value.get<std::string>();
}

// The row must come from a SELECT of kTransferColumns and stand on a record. Revoked wins over
// expired in "status", while "is_expired" goes by the clock alone, so a revoked transfer past its
// end reports "revoked" and true.
nlohmann::json transferJson(const Statement& row, const std::string& publicUrl)
{
    const bool expired = nowSeconds() >= row.integer(9);
    return {{"id", row.integer(0)},
            {"slug", row.text(1)},
            {"title", row.text(2)},
            {"download_url", publicUrl + "/d/" + row.text(1)},
            {"files_count", row.integer(3)},
            {"total_size", row.integer(4)},
            {"download_count", row.integer(5)},
            {"max_downloads", row.integer(6)},
            {"retention_days", row.integer(7)},
            {"status", row.integer(10) ? "revoked"
                       : expired       ? "expired"
                                       : "active"},
            {"is_expired", expired},
            {"created_at", isoTime(row.integer(8))},
            {"expires_at", isoTime(row.integer(9))}};
}

} // namespace

Transfers::Transfers(Database& db, ChunkStore& store, std::string publicUrl,
                     std::function<void(const std::string&)> announce)
    : m_db(db), m_store(store), m_publicUrl(std::move(publicUrl)), m_announce(std::move(announce))
{}

// Checks the body's members before taking the lock, then, in one transaction, looks up the files
// and either recognises a repeated creation or inserts the transfer and claims its files. Both
// ways end by reading the row back by id, so a repeat is answered with the stored record and not
// with the title or retention it sent.
nlohmann::json Transfers::create(const User& user, const nlohmann::json& body)
{
    const std::string sessionId = stringMember(body, "session_id", 128);
    if (sessionId.empty())
        throw HttpError(400, "\"session_id\" is empty");
    const nlohmann::json& files = requiredMember(body, "files");
    if (!files.is_array() || files.empty() || files.size() > kMaxFilesPerTransfer)
        throw HttpError(400, "\"files\" must be an array of 1 to " + std::to_string(kMaxFilesPerTransfer) +
                                 " objects");
    std::vector<std::string> storedNames;
    std::set<std::string> seen;
    for (const nlohmann::json& file : files) {
        if (!file.is_object())
            throw HttpError(400, "each of \"files\" must be an object");
        storedNames.push_back(stringMember(file, "stored_name", 64));
        // Called for the check alone: the result is dropped, and the name used for a default title
        // comes from the files row.
        stringMember(file, "original_name", kMaxNameBytes);
        stringMember(file, "mime_type", 255);
        // A name given twice would count its size twice in the total, and the second position
        // would overwrite the first, leaving a gap in the file indexes.
        if (!seen.insert(storedNames.back()).second)
            throw HttpError(400, "\"files\" names " + storedNames.back() + " twice");
    }
    std::string title;
    if (body.contains("title"))
        title = stringMember(body, "title", kMaxTitleBytes);
    const nlohmann::json& retention = requiredMember(body, "retention_days");
    if (!retention.is_number_integer())
        throw HttpError(400, "\"retention_days\" must be an integer");
    const std::int64_t retentionDays = retention.get<std::int64_t>();
    if (!user.allowsRetention(retentionDays))
        throw HttpError(400, "A retention of " + std::to_string(retentionDays) +
                                 " days is not available on the " + user.plan + " plan.");
    const nlohmann::json& receipt = requiredMember(body, "send_email_receipt");
    if (!receipt.is_boolean())
        throw HttpError(400, "\"send_email_receipt\" must be a boolean");

    auto lock = m_db.lock();
    // The lookup and the claim share one lock and one transaction, so a file found free here is
    // still free when its transfer_id is written.
    const auto [transferId, slug, repeated] = m_db.transaction([&] {
        std::int64_t totalSize = 0;
        std::vector<std::int64_t> fileIds;
        std::set<std::int64_t> ownerTransfers; // the transfers the files already belong to
        std::string firstTaken;
        std::string firstName;
        for (const std::string& storedName : storedNames) {
            Statement file = m_db.prepare(
                "SELECT id, transfer_id, file_size, original_name FROM files WHERE stored_name = ? "
                "AND session_id = ?");
            // The session_id is part of the lookup, so a file assembled under another session gets
            // the same answer as one that does not exist.
            if (!file.bind(1, storedName).bind(2, sessionId).step())
                throw HttpError(400, "No file " + storedName + " was assembled under this session_id.");
            // A null transfer_id means the file is free. For a taken one the loop goes on, because
            // sameCreation() needs the ids of all the files, in request order.
            if (!file.isNull(1)) {
                ownerTransfers.insert(file.integer(1));
                if (firstTaken.empty())
                    firstTaken = storedName;
            }
            fileIds.push_back(file.integer(0));
            totalSize += file.integer(2);
            if (firstName.empty())
                firstName = file.text(3);
        }
        // Decided before the size check, so a repeat is not measured against the plan again.
        if (!ownerTransfers.empty()) {
            // The same creation again, its answer lost on the way: the same transfer, answered again.
            if (const auto existing = sameCreation(user, fileIds, ownerTransfers))
                return *existing;
            throw HttpError(400, "The file " + firstTaken + " already belongs to a transfer.");
        }
        if (totalSize > user.maxFileSizeBytes)
            throw HttpError(400, "The files total " + std::to_string(totalSize) + " bytes, more than the " +
                                     std::to_string(user.maxFileSizeBytes) + " bytes your plan allows.");
        // A missing title and an empty one are treated alike: a single file lends its original
        // name, and three files give "3 files".
        if (title.empty())
            title = fileIds.size() == 1 ? firstName : std::to_string(fileIds.size()) + " files";

        std::string slug;
        // Draws again while the slug is taken, whatever state its transfer is in, since
        // liveTransferId() looks a transfer up by slug alone.
        do {
            slug = randomSlug(10);
        } while (m_db.prepare("SELECT 1 FROM transfers WHERE slug = ?").bind(1, slug).step());
        // One clock reading serves both times, so they differ by exactly the retention: 7 days
        // puts expires_at 604800 seconds after created_at.
        const std::int64_t now = nowSeconds();
        m_db.prepare("INSERT INTO transfers (user_id, slug, title, files_count, total_size, max_downloads, "
                     "retention_days, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, user.id)
            .bind(2, slug)
            .bind(3, title)
            .bind(4, static_cast<std::int64_t>(fileIds.size()))
            .bind(5, totalSize)
            .bind(6, kMaxDownloads)
            .bind(7, retentionDays)
            .bind(8, now)
            .bind(9, now + retentionDays * kSecondsPerDay)
            .run();
        const std::int64_t id = m_db.lastInsertId();
        // Positions start at 0 and follow the order of the request. Page listings sort by them,
        // and sameCreation() compares against that order.
        for (std::size_t position = 0; position < fileIds.size(); ++position) {
            m_db.prepare("UPDATE files SET transfer_id = ?, position = ? WHERE id = ?")
                .bind(1, id)
                .bind(2, static_cast<std::int64_t>(position))
                .bind(3, fileIds[position])
                .run();
        }
        return Created{id, slug, false};
    });
    Statement created =
        m_db.prepare("SELECT " + std::string(kTransferColumns) + " FROM transfers WHERE id = ?");
    created.bind(1, transferId).step();
    nlohmann::json transfer = transferJson(created, m_publicUrl);
    // Released before the announcement, so the callback does not run with the database locked.
    lock.unlock();

    // A repeat prints no second receipt for the same transfer.
    if (receipt.get<bool>() && !repeated)
        m_announce("e-mail receipt for " + user.email + ": " + m_publicUrl + "/d/" + slug);
    return transfer;
}

// Starts from the transfer that owns the files and checks that it is the user's, unrevoked and
// made of the same list. Title, retention and expiry are not compared, so an expired transfer
// still matches.
std::optional<Transfers::Created> Transfers::sameCreation(const User& user,
                                                          const std::vector<std::int64_t>& fileIds,
                                                          const std::set<std::int64_t>& ownerTransfers)
{
    // Files spread over two transfers cannot come from one earlier creation.
    if (ownerTransfers.size() != 1)
        return std::nullopt;
    const std::int64_t id = *ownerTransfers.begin();
    Statement transfer =
        m_db.prepare("SELECT slug FROM transfers WHERE id = ? AND user_id = ? AND revoked = 0");
    if (!transfer.bind(1, id).bind(2, user.id).step())
        return std::nullopt;
    // Exactly these files, in this order.
    Statement files = m_db.prepare("SELECT id FROM files WHERE transfer_id = ? ORDER BY position");
    files.bind(1, id);
    std::vector<std::int64_t> held;
    while (files.step())
        held.push_back(files.integer(0));
    // Vector equality compares length, order and ids. If the transfer holds 4, 5, 6, then a
    // request for 4, 5 or for 5, 4, 6 is no repeat; nor is one that adds a file still free.
    if (held != fileIds)
        return std::nullopt;
    return Created{id, transfer.text(0), true};
}

// Expired transfers stay in the list with the status "expired"; revoked ones are left out. Times
// are whole seconds, so the id settles the order of transfers made within the same one.
nlohmann::json Transfers::list(const User& user, std::int64_t limit)
{
    auto lock = m_db.lock();
    Statement rows = m_db.prepare("SELECT " + std::string(kTransferColumns) +
                                  " FROM transfers WHERE user_id = ? AND revoked = 0 "
                                  "ORDER BY created_at DESC, id DESC LIMIT ?");
    rows.bind(1, user.id).bind(2, limit);
    // Starts as an array so that a user without transfers gets [] and not null.
    nlohmann::json transfers = nlohmann::json::array();
    while (rows.step())
        transfers.push_back(transferJson(rows, m_publicUrl));
    return transfers;
}

// Marks the row and collects the stored names under the lock, then removes the files once the lock
// is released. Marking comes first, so by the time bytes go, liveTransferId() already refuses the
// slug.
void Transfers::revoke(const User& user, std::int64_t transferId)
{
    std::vector<std::string> storedNames;
    {
        auto lock = m_db.lock();
        m_db.transaction([&] {
            m_db.prepare("UPDATE transfers SET revoked = 1 WHERE id = ? AND user_id = ?")
                .bind(1, transferId)
                .bind(2, user.id)
                .run();
            // No row changed means an unknown id or another user's transfer; both get the same
            // 404, which does not tell them apart.
            if (m_db.changes() == 0)
                throw HttpError(404, "Transfer not found.");
            Statement files = m_db.prepare("SELECT stored_name FROM files WHERE transfer_id = ?");
            files.bind(1, transferId);
            while (files.step())
                storedNames.push_back(files.text(0));
        });
    }
    // A revoked transfer is never served again, so its bytes can go.
    for (const std::string& storedName : storedNames)
        m_store.removeStoredFile(storedName);
}

void Transfers::expireNow(std::int64_t transferId)
{
    auto lock = m_db.lock();
    // Setting the end to the current second is enough, because expiry is tested with >=: the
    // transfer counts as expired at once, not a second later.
    m_db.prepare("UPDATE transfers SET expires_at = ? WHERE id = ?")
        .bind(1, nowSeconds())
        .bind(2, transferId)
        .run();
    if (m_db.changes() == 0)
        throw HttpError(404, "Transfer not found.");
}

// The order of the tests decides the message: a transfer both revoked and expired is reported as
// revoked.
std::int64_t Transfers::liveTransferId(const std::string& slug, bool countDownload)
{
    Statement find =
        m_db.prepare("SELECT id, revoked, expires_at, download_count, max_downloads FROM transfers "
                     "WHERE slug = ?");
    if (!find.bind(1, slug).step())
        throw HttpError(404, "Transfer not found.");
    if (find.integer(1))
        throw HttpError(410, "This transfer was revoked.");
    if (nowSeconds() >= find.integer(2))
        throw HttpError(410, "This transfer has expired.");
    // With a limit of 100, a count of 99 passes and becomes 100, and the next counted download is
    // refused. Callers that do not count skip this test.
    if (countDownload && find.integer(3) >= find.integer(4))
        throw HttpError(410, "This transfer reached its download limit.");
    return find.integer(0);
}

Transfers::Page Transfers::page(const std::string& slug)
{
    auto lock = m_db.lock();
    // Passes false, so the page can still be shown after the download limit is reached.
    const std::int64_t id = liveTransferId(slug, false);
    Page page;
    Statement title = m_db.prepare("SELECT title FROM transfers WHERE id = ?");
    title.bind(1, id).step();
    page.title = title.text(0);
    Statement files =
        m_db.prepare("SELECT original_name, file_size FROM files WHERE transfer_id = ? ORDER BY position");
    files.bind(1, id);
    while (files.step())
        page.files.push_back({files.text(0), files.integer(1)});
    return page;
}

// The limit test and the increment run in one transaction under the lock, so two requests cannot
// both take the last download. The limit belongs to the transfer, not the file: fetching each of
// three files once uses three downloads.
Transfers::Download Transfers::startDownload(const std::string& slug, std::int64_t index, bool count)
{
    auto lock = m_db.lock();
    return m_db.transaction([&] {
        const std::int64_t id = liveTransferId(slug, count);
        Statement file = m_db.prepare("SELECT stored_name, original_name, mime_type, file_size FROM files "
                                      "WHERE transfer_id = ? AND position = ?");
        if (!file.bind(1, id).bind(2, index).step())
            throw HttpError(404, "The transfer has no file " + std::to_string(index) + ".");
        // Counted only after the file is found, so a bad index uses nothing up, and before any
        // bytes are sent, so a download broken off later still counts.
        if (count)
            m_db.prepare("UPDATE transfers SET download_count = download_count + 1 WHERE id = ?")
                .bind(1, id)
                .run();
        return Download{file.text(0), file.text(1), file.text(2), file.integer(3)};
    });
}

} // namespace corvex::localservice
