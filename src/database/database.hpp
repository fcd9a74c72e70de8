#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace murvik {

class Statement;

// One connection to murvik.db, owned by the operation that opened it. Closing happens in
// the destructor; a failure to close is ignored.
class Database {
  public:
    // Opens (creating if missing) read-write with URI names and without the per-connection
    // mutex, extended result codes on and a 5000 ms busy timeout. The error is SQLite's
    // description of the failure.
    static std::expected<Database, std::string> open(const std::filesystem::path& file);

    Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs one statement without parameters to completion; the error is SQLite's text.
    std::expected<void, std::string> execute(std::string_view sql);
    std::expected<Statement, std::string> prepare(std::string_view sql);
    std::int64_t last_insert_rowid() const;
    std::string error_message() const;

  private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// A prepared statement; finalized in the destructor. Every failure is SQLite's description,
// or for a column of the wrong stored type, a description of the mismatch.
class Statement {
  public:
    Statement(Statement&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Positions are 1-based (?1, ?2, ...).
    std::expected<void, std::string> bind(int position, std::int64_t value);
    std::expected<void, std::string> bind(int position, std::string_view text);
    // None binds NULL.
    std::expected<void, std::string> bind(int position, const std::optional<std::string>& text);

    // True while a row is available, false once the statement is done.
    std::expected<bool, std::string> step();
    // Steps a change statement to completion.
    std::expected<void, std::string> run();
    std::expected<void, std::string> reset();

    // Column readers for the current row (0-based). The stored type must match: an INTEGER
    // for integers, TEXT (valid UTF-8) for texts, TEXT or NULL for optional texts.
    std::expected<std::int64_t, std::string> integer(int column) const;
    std::expected<std::string, std::string> text(int column) const;
    std::expected<std::optional<std::string>, std::string> optional_text(int column) const;

  private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    std::string failure(int rc) const;
    std::string type_mismatch(int column, const char* expected) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// Connections to the database file in the app data folder, with the named table made sure
// of. Errors: the app data folder's own text, "DB open error: {}", and "DB init error: {}"
// or "History DB init error: {}".
std::expected<Database, std::string> open_vocabulary_db();
std::expected<Database, std::string> open_history_db();

// The database file's path (the app data folder is created on the way).
std::expected<std::filesystem::path, std::string> database_path();

} // namespace murvik
