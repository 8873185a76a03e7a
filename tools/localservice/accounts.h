#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvex::localservice {

class Database;

struct User
{
    std::int64_t id = 0;
    std::string email;
    std::string plan;
    std::int64_t pointsBalance = 0;
    std::int64_t maxFileSizeBytes = 0;
    std::int64_t defaultRetentionDays = 0;

    bool isPro() const;
    bool allowsRetention(std::int64_t days) const;
};

// Users, one-time sign-in codes and sessions.
class Accounts
{
public:
    // `announce` receives each line that the service prints for a person to read (the codes: there is no
    // mail here). `keepCodesForDev` keeps the last code per address in memory for the dev hook.
    Accounts(Database& db, std::function<void(const std::string&)> announce, bool keepCodesForDev);

    void sendCode(const std::string& email);
    // Checks a code; on success answers the session token (shown once, stored only as a hash) and the user.
    std::pair<std::string, User> verifyCode(const std::string& email, const std::string& code);
    // The user of a live session, or HttpError 401.
    User authenticate(const std::string& token);
    void endSession(const std::string& token);

    std::optional<std::string> lastCode(const std::string& email) const;
    // The dev hook that sets a user's plan and limits (creating the user when needed).
    void updateUser(const nlohmann::json& changes);
    nlohmann::json profileJson(const User& user) const;
    // The company name and colour of the brand portal with that slug.
    std::optional<std::pair<std::string, std::string>> portal(const std::string& slug) const;

    void forgetCodes();

    static constexpr int kSessionDays = 30;

private:
    User findOrCreateUser(const std::string& email); // the caller holds the database lock

    Database& m_db;
    std::function<void(const std::string&)> m_announce;
    bool m_keepCodes;
    mutable std::mutex m_codesMutex;
    std::map<std::string, std::string> m_lastCodes;
};

} // namespace corvex::localservice
