/*
 * Signs users in by e-mail code and keeps their accounts, sessions and brand portals in the
 * database. sendCode() stores a code, verifyCode() trades it for a session token and creates the
 * account on first use, and authenticate() turns the token back into a user on later calls. Codes
 * and tokens reach the database only as SHA-256 hashes. The public methods that use the database
 * take its lock themselves, while findOrCreateUser() relies on its caller for that; the plain
 * codes kept for development have a mutex of their own. Refusals are thrown as HttpError.
 */
#include "accounts.h"

#include "database.h"
#include "httperror.h"
#include "util.h"

#include <algorithm>
#include <array>
#include <regex>

namespace corvex::localservice {

namespace {

// 600 seconds: a code sent at second 1000 is accepted up to second 1599, as the lookup asks for an
// expiry later than now.
constexpr std::int64_t kCodeLifetimeSeconds = 10 * 60;
constexpr std::int64_t kMaxCodeAttempts = 5;

// A new address starts on the free plan.
constexpr std::string_view kDefaultPlan = "free";
constexpr std::int64_t kDefaultPoints = 500;
// Decimal gigabytes, not 5 GiB.
constexpr std::int64_t kDefaultMaxFileSize = 5'000'000'000;
constexpr std::int64_t kDefaultRetentionDays = 7;

// Paths of the service's own pages, which a brand portal slug must not hide.
constexpr std::array<std::string_view, 5> kReservedSlugs = {"d", "api", "account", "__dev", "favicon.ico"};

std::string normalisedEmail(const std::string& email)
{
    const bool wellFormed = !email.empty() && email.size() <= 254 && isValidUtf8(email) &&
                            std::none_of(email.begin(), email.end(), [](char c) {
                                // Refuses spaces and control characters. The cast matters for
                                // UTF-8: where char is signed, a byte such as 0xc3 is negative and
                                // would count as below 0x20.
                                return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
                            });
    const std::size_t at = email.find('@');
    if (!wellFormed || at == 0 || at == std::string::npos || at + 1 == email.size() ||
        email.find('@', at + 1) != std::string::npos)
        throw HttpError(400, "\"email\" is not an e-mail address");
    return toLowerAscii(email);
}

// Reads by position, so the order here, in kUserColumns and in the query of authenticate() has to
// stay the same.
User readUser(const Statement& row)
{
    return User{row.integer(0), row.text(1), row.text(2), row.integer(3), row.integer(4), row.integer(5)};
}

constexpr std::string_view kUserColumns =
    "id, email, plan, points_balance, max_file_size_bytes, default_retention_days";

// Both bounds are allowed values. A number written as 3.0 is a float in JSON and is refused. The
// key has to be present, which updateUser() checks before each call.
std::int64_t integerMember(const nlohmann::json& body, const char* key, std::int64_t low, std::int64_t high)
{
    const nlohmann::json& value = body[key];
    if (!value.is_number_integer() || value.get<std::int64_t>() < low || value.get<std::int64_t>() > high)
        throw HttpError(400, std::string("\"") + key + "\" must be an integer from " + std::to_string(low) +
                                 " to " + std::to_string(high));
    return value.get<std::int64_t>();
}

// The limit counts bytes of UTF-8, not characters: an é uses two.
std::string stringMember(const nlohmann::json& body, const char* key, std::size_t maxBytes)
{
    const nlohmann::json& value = body[key];
    if (!value.is_string() || value.get<std::string>().size() > maxBytes)
        throw HttpError(400, std::string("\"") + key + "\" must be a string of at most " +
                                 std::to_string(maxBytes) + " bytes");
    return value.get<std::string>();
}

} // namespace

bool User::isPro() const
{
    // The four plan words are ASCII, and no other character lower-cases to one of their letters.
    const std::string lower = toLowerAscii(plan);
    // "Pro" and "PRO" count as well; a plan word not listed here is treated like the free plan.
    return lower == "pro" || lower == "business" || lower == "brand" || lower == "enterprise";
}

bool User::allowsRetention(std::int64_t days) const
{
    // The pro list adds 15 and 30 days. Only listed values pass, so 4 days is refused on both.
    static constexpr std::array<std::int64_t, 5> basic = {1, 3, 5, 7, 10};
    static constexpr std::array<std::int64_t, 7> pro = {1, 3, 5, 7, 10, 15, 30};
    return isPro() ? std::find(pro.begin(), pro.end(), days) != pro.end()
                   : std::find(basic.begin(), basic.end(), days) != basic.end();
}

// Keeps a reference to `db`, which must outlive this object. `announce` must be callable, since
// sendCode() calls it without a check.
Accounts::Accounts(Database& db, std::function<void(const std::string&)> announce, bool keepCodesForDev)
    : m_db(db), m_announce(std::move(announce)), m_keepCodes(keepCodesForDev)
{}

void Accounts::sendCode(const std::string& rawEmail)
{
    const std::string email = normalisedEmail(rawEmail);
    const std::string code = randomDigits(6);
    {
        // The inner block releases the database lock before the codes' mutex is taken and the
        // callback runs, so neither is waited for while holding it.
        auto lock = m_db.lock();
        // Both statements belong together: if the insert fails, the previous code is not left
        // spent without a new one.
        m_db.transaction([&] {
            // Only the newest code of an address is valid.
            m_db.prepare("UPDATE codes SET spent = 1 WHERE email = ?").bind(1, email).run();
            m_db.prepare("INSERT INTO codes (email, code_hash, expires_at) VALUES (?, ?, ?)")
                .bind(1, email)
                .bind(2, sha256Hex(code))
                .bind(3, nowSeconds() + kCodeLifetimeSeconds)
                .run();
        });
    }
    // Only the hash is in the database, so the plain code is kept here for lastCode(). A newer
    // code replaces the older one of the same address.
    if (m_keepCodes) {
        std::lock_guard lock(m_codesMutex);
        m_lastCodes[email] = code;
    }
    m_announce("sign-in code for " + email + ": " + code);
}

std::pair<std::string, User> Accounts::verifyCode(const std::string& rawEmail, const std::string& code)
{
    const std::string email = normalisedEmail(rawEmail);
    auto lock = m_db.lock();
    // Carries the reason out of the transaction, and the error is thrown after the commit.
    // Throwing inside would undo the transaction and with it the count of wrong tries.
    std::string refusal;
    auto signedIn = m_db.transaction([&]() -> std::optional<std::pair<std::string, User>> {
        Statement find =
            m_db.prepare("SELECT id, code_hash, attempts FROM codes WHERE email = ? AND spent = 0 "
                         "AND expires_at > ? ORDER BY id DESC LIMIT 1");
        find.bind(1, email).bind(2, nowSeconds());
        // An unknown address, an expired code and a spent one all end here with the same message.
        if (!find.step()) {
            refusal = "No valid sign-in code for this address. Request a new code.";
            return std::nullopt;
        }
        const std::int64_t codeId = find.integer(0);
        if (find.text(1) != sha256Hex(code)) {
            // A wrong try is committed even though the request fails; the fifth one spends the code.
            const std::int64_t attempts = find.integer(2) + 1;
            // With 4 tries stored, the next wrong one writes 5 and marks the code spent, so even
            // the right code is refused afterwards.
            m_db.prepare("UPDATE codes SET attempts = ?, spent = ? WHERE id = ?")
                .bind(1, attempts)
                .bind(2, std::int64_t{attempts >= kMaxCodeAttempts})
                .bind(3, codeId)
                .run();
            refusal = attempts >= kMaxCodeAttempts ? "Invalid code. Too many attempts: request a new code."
                                                   : "Invalid code.";
            return std::nullopt;
        }
        // A code works once. Spending it, creating the account and opening the session are one
        // transaction, so a failure in between leaves the code usable.
        m_db.prepare("UPDATE codes SET spent = 1 WHERE id = ?").bind(1, codeId).run();
        const User user = findOrCreateUser(email);
        // This return value is the only place the plain token appears; the table gets its hash, so
        // the token cannot be read back later.
        const std::string token = randomHex(32);
        const std::int64_t now = nowSeconds();
        m_db.prepare("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
            .bind(1, sha256Hex(token))
            .bind(2, user.id)
            .bind(3, now)
            .bind(4, now + std::int64_t{kSessionDays} * 24 * 3600)
            .run();
        return std::pair{token, user};
    });
    // An empty result means refused, and `refusal` was set on each path that leads to it.
    if (!signedIn)
        throw HttpError(400, refusal);
    return *signedIn;
}

// Failures are 401, unlike the 400 of a wrong code. The user is read from the table on each call,
// so a change made by updateUser() shows on the next request.
User Accounts::authenticate(const std::string& token)
{
    if (token.empty())
        throw HttpError(401, "Missing session token.");
    auto lock = m_db.lock();
    // Ended, expired and unknown tokens all find no row and get the same answer.
    Statement find = m_db.prepare(
        "SELECT u.id, u.email, u.plan, u.points_balance, u.max_file_size_bytes, u.default_retention_days "
        "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.ended = 0 AND "
        "s.expires_at > ?");
    find.bind(1, sha256Hex(token)).bind(2, nowSeconds());
    if (!find.step())
        throw HttpError(401, "Invalid or expired session.");
    return readUser(find);
}

// The row stays and is only marked. An unknown token changes no row and is no error.
void Accounts::endSession(const std::string& token)
{
    auto lock = m_db.lock();
    m_db.prepare("UPDATE sessions SET ended = 1 WHERE token_hash = ?").bind(1, sha256Hex(token)).run();
}

std::optional<std::string> Accounts::lastCode(const std::string& email) const
{
    std::lock_guard lock(m_codesMutex);
    // Lower-cases the address to match the keys written by sendCode(), but does not validate it: a
    // malformed one answers nothing instead of throwing. A code stays here after it is spent or
    // has expired.
    const auto found = m_lastCodes.find(toLowerAscii(email));
    if (found == m_lastCodes.end())
        return std::nullopt;
    return found->second;
}

// Clears only the copies in memory; codes in the database can still be used.
void Accounts::forgetCodes()
{
    std::lock_guard lock(m_codesMutex);
    m_lastCodes.clear();
}

// The caller must hold the database lock and be inside a transaction, as verifyCode() and
// updateUser() are, so that no other insert comes between the lookup and this one.
User Accounts::findOrCreateUser(const std::string& email)
{
    Statement find = m_db.prepare("SELECT " + std::string(kUserColumns) + " FROM users WHERE email = ?");
    find.bind(1, email);
    if (find.step())
        return readUser(find);
    m_db.prepare(
            "INSERT INTO users (email, plan, points_balance, max_file_size_bytes, default_retention_days, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, email)
        .bind(2, kDefaultPlan)
        .bind(3, kDefaultPoints)
        .bind(4, kDefaultMaxFileSize)
        .bind(5, kDefaultRetentionDays)
        .bind(6, nowSeconds())
        .run();
    // Built from the constants just inserted instead of reading the row again, so the two lists
    // must change together. The id has to be fetched before another insert.
    return User{m_db.lastInsertId(),  email, std::string(kDefaultPlan), kDefaultPoints, kDefaultMaxFileSize,
                kDefaultRetentionDays};
}

void Accounts::updateUser(const nlohmann::json& changes)
{
    if (!changes.contains("email") || !changes["email"].is_string())
        throw HttpError(400, "\"email\" must be a string");
    const std::string email = normalisedEmail(changes["email"].get<std::string>());

    // Three cases: empty when the key is absent and the portal stays, null to remove the portal,
    // an object to replace it.
    std::optional<nlohmann::json> portal;
    if (changes.contains("brand_portal")) {
        const nlohmann::json& value = changes["brand_portal"];
        if (!value.is_null() && !value.is_object())
            throw HttpError(400, "\"brand_portal\" must be an object or null");
        portal = value;
        if (value.is_object()) {
            const std::string slug = stringMember(value, "slug", 64);
            static const std::regex slugPattern("[a-z0-9][a-z0-9-]*");
            // An empty slug is allowed and gives a portal that portal() does not find. Otherwise
            // "acme-2" passes, while "-acme" and the reserved "api" are refused.
            if (!slug.empty() &&
                (!std::regex_match(slug, slugPattern) ||
                 std::find(kReservedSlugs.begin(), kReservedSlugs.end(), slug) != kReservedSlugs.end()))
                throw HttpError(400, "\"slug\" must be empty or lower-case letters, digits and dashes, "
                                     "and not a path of the service");
            // Called only for its check; the value is read again when the row is written.
            stringMember(value, "company_name", 200);
            static const std::regex colorPattern("#([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})");
            // Takes 3, 6 or 8 hex digits after the #, so the longest value has 9 bytes.
            if (!std::regex_match(stringMember(value, "brand_color", 9), colorPattern))
                throw HttpError(400, "\"brand_color\" must be a colour like #d6374f");
        }
    }

    auto lock = m_db.lock();
    // The checks of the single fields run inside the transaction. One bad value undoes the fields
    // set before it, and the account too if this call created it.
    m_db.transaction([&] {
        const User user = findOrCreateUser(email);
        // A column name cannot be bound as a parameter and is joined into the statement, so pass
        // only literals here, never text from the request.
        auto set = [&](const char* column, auto value) {
            m_db.prepare(std::string("UPDATE users SET ") + column + " = ? WHERE id = ?")
                .bind(1, value)
                .bind(2, user.id)
                .run();
        };
        if (changes.contains("plan")) {
            // A named copy, because the view bound below must point at text that lives until the
            // statement has run.
            const std::string plan = stringMember(changes, "plan", 64);
            set("plan", std::string_view(plan));
        }
        if (changes.contains("points_balance"))
            set("points_balance", integerMember(changes, "points_balance", INT64_MIN, INT64_MAX));
        if (changes.contains("max_file_size_bytes"))
            set("max_file_size_bytes", integerMember(changes, "max_file_size_bytes", 0, INT64_MAX));
        if (changes.contains("default_retention_days"))
            set("default_retention_days", integerMember(changes, "default_retention_days", 1, 3650));
        if (portal) {
            // Deleting first also frees the user's own slug. Otherwise saving a portal again under
            // the same slug would find itself and be refused as taken.
            m_db.prepare("DELETE FROM brand_portals WHERE user_id = ?").bind(1, user.id).run();
            if (portal->is_object()) {
                const std::string slug = (*portal)["slug"].get<std::string>();
                // Empty slugs are left out, so many portals can be without one.
                Statement taken = m_db.prepare("SELECT 1 FROM brand_portals WHERE slug = ? AND slug <> ''");
                // Throwing here rolls the deletion back, so the user keeps the old portal.
                if (taken.bind(1, slug).step())
                    throw HttpError(400, "\"slug\" is taken by another brand portal");
                m_db.prepare("INSERT INTO brand_portals (user_id, slug, company_name, brand_color) VALUES "
                             "(?, ?, ?, ?)")
                    .bind(1, user.id)
                    .bind(2, slug)
                    .bind(3, (*portal)["company_name"].get<std::string>())
                    .bind(4, (*portal)["brand_color"].get<std::string>())
                    .run();
            }
        }
    });
}

nlohmann::json Accounts::profileJson(const User& user) const
{
    // "brand_portal" is part of the answer even without a portal, as null. The other fields come
    // from the `user` passed in, not from a new read.
    nlohmann::json profile = {{"id", user.id},
                              {"email", user.email},
                              {"plan", user.plan},
                              {"points_balance", user.pointsBalance},
                              {"max_file_size_bytes", user.maxFileSizeBytes},
                              {"default_retention_days", user.defaultRetentionDays},
                              {"brand_portal", nullptr}};
    auto lock = m_db.lock();
    Statement portal =
        m_db.prepare("SELECT id, slug, company_name, brand_color FROM brand_portals WHERE user_id = ?");
    if (portal.bind(1, user.id).step()) {
        profile["brand_portal"] = {{"id", portal.integer(0)},
                                   {"slug", portal.text(1)},
                                   {"company_name", portal.text(2)},
                                   {"brand_color", portal.text(3)}};
    }
    return profile;
}

// Answers the company name, then the colour. An empty slug finds nothing, although rows with an
// empty slug may exist.
std::optional<std::pair<std::string, std::string>> Accounts::portal(const std::string& slug) const
{
    auto lock = m_db.lock();
    Statement find =
        m_db.prepare("SELECT company_name, brand_color FROM brand_portals WHERE slug = ? AND slug <> ''");
    if (!find.bind(1, slug).step())
        return std::nullopt;
    return std::pair{find.text(0), find.text(1)};
}

} // namespace corvex::localservice
