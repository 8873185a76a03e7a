#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace corvex::localservice {

// One prepared statement; binds by position from 1, steps through rows. Errors throw.
class Statement
{
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bindNull(int index);

    bool step(); // true while a row is ready
    void run();  // steps a statement that returns no rows

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// The service's state. One connection shared by all request threads: callers take the lock for the
// whole of one logical operation (`auto lock = db.lock();`), so multi-statement changes stay atomic.
class Database
{
public:
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    Statement prepare(std::string_view sql) { return Statement(m_db, sql); }
    void exec(const std::string& sql);
    std::int64_t lastInsertId() const;
    int changes() const;

    // Runs fn inside a transaction (the caller holds the lock); rolls back when fn throws.
    template <typename F> auto transaction(F&& fn)
    {
        exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                exec("COMMIT");
            } else {
                auto result = fn();
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            exec("ROLLBACK");
            throw;
        }
    }

    // Deletes every row of every table (the dev reset).
    void clearAll();

private:
    void createSchema();

    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
};

} // namespace corvex::localservice
