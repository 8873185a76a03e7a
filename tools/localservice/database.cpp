#include "database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace corvex::localservice {

namespace {

// sqlite3_errmsg describes the latest failed call on the connection, so this must run before
// another call is made on db.
[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

} // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db)
{
    // On failure SQLite leaves m_statement null, so throwing from the constructor, which skips the
    // destructor, leaks nothing.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement& Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so value may point at a
    // temporary that dies before step().
    if (sqlite3_bind_text64(m_statement, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement& Statement::bindNull(int index)
{
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

bool Statement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    fail(m_db, "step");
}

void Statement::run()
{
    while (step()) {
    }
}

// Columns count from 0, unlike bind positions, which start at 1. A NULL reads as 0 here and as an
// empty string in text(), so isNull() is what tells them apart.
std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::string Statement::text(int column) const
{
    // The text must be fetched before its byte count: this call may convert the value to UTF-8,
    // and the count then refers to the converted form. Taking the length explicitly keeps embedded
    // zero bytes.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                : std::string();
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

Database::Database(const std::filesystem::path& file)
{
    // NOMUTEX turns off SQLite's own locking of the connection, so threads sharing it depend on
    // Database::lock().
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error("cannot open " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // Enforcement is a per-connection setting; without it the ON DELETE clauses of the schema may
    // do nothing.
    exec("PRAGMA foreign_keys=ON");
    createSchema();
}

Database::~Database()
{
    sqlite3_close(m_db);
}

void Database::exec(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocates the error text, so it is copied first and then released with
        // sqlite3_free.
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("sql: " + message);
    }
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

// Runs at each open; IF NOT EXISTS leaves an existing table as it is, so a column added here does
// not reach an older database. Deleting a user cascades to the portal, sessions and transfers,
// while files of a deleted transfer stay, with transfer_id set to NULL.
void Database::createSchema()
{
    // Times are seconds since the epoch (UTC). Secrets (session tokens, sign-in codes) are kept as SHA-256.
    exec(R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    plan TEXT NOT NULL,
    points_balance INTEGER NOT NULL,
    max_file_size_bytes INTEGER NOT NULL,
    default_retention_days INTEGER NOT NULL,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS brand_portals (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
    slug TEXT NOT NULL,
    company_name TEXT NOT NULL,
    brand_color TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    ended INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS codes (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL,
    code_hash TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    spent INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS codes_by_email ON codes(email);
CREATE TABLE IF NOT EXISTS uploads (
    id INTEGER PRIMARY KEY,
    fingerprint TEXT NOT NULL UNIQUE,
    file_size INTEGER NOT NULL,
    total_chunks INTEGER NOT NULL,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS transfers (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    slug TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    files_count INTEGER NOT NULL,
    total_size INTEGER NOT NULL,
    download_count INTEGER NOT NULL DEFAULT 0,
    max_downloads INTEGER NOT NULL,
    retention_days INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    stored_name TEXT NOT NULL UNIQUE,
    session_id TEXT NOT NULL,
    file_id TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    original_name TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    mime_type TEXT NOT NULL,
    transfer_id INTEGER REFERENCES transfers(id) ON DELETE SET NULL,
    position INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS files_by_transfer ON files(transfer_id, position);
)sql");
}

void Database::clearAll()
{
    // The caller must already hold the lock. Tables are emptied from referencing to referenced, so
    // the cascades find no rows left, and a failing delete undoes the earlier ones.
    transaction([this] {
        for (const char* table :
             {"files", "transfers", "uploads", "codes", "sessions", "brand_portals", "users"})
            exec(std::string("DELETE FROM ") + table);
    });
}

} // namespace corvex::localservice
