/*
 * Wraps SQLite's C handles in move-only owners that close or finalize themselves on destruction,
 * and turns each SQLite result code into a std::expected carrying SQLite's own text.
 * Database::open makes a connection, and prepare hands out Statements that keep the raw connection
 * pointer so they can read error messages. A caller binds parameters, then steps rows or runs the
 * statement to completion, reading typed columns between steps. open_vocabulary_db and
 * open_history_db find murvik.db in the app data folder, open it and create their table if it is
 * missing.
 */
#include "database/database.hpp"

#include <string>

#include <sqlite3.h>

#include "settings/folders.hpp"
#include "util/format_text.hpp"
#include "util/forward_error.hpp"
#include "util/unicode.hpp"

namespace murvik {

namespace {

// Given to sqlite3_busy_timeout: a locked database is retried for up to 5 s before a statement
// fails with SQLITE_BUSY.
constexpr int busy_timeout_ms = 5000;

// IF NOT EXISTS lets every open run this. mode has no NOT NULL here, unlike in the history table,
// so a row's mode may be NULL, which optional_text reads as none.
constexpr std::string_view create_vocabulary_table = "CREATE TABLE IF NOT EXISTS vocabulary ("
                                                     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                     "wrong TEXT NOT NULL, "
                                                     "correct TEXT NOT NULL, "
                                                     "mode TEXT)";

// When an insert leaves created_at out, SQLite fills it with the current UTC time as 'YYYY-MM-DD
// HH:MM:SS' text.
constexpr std::string_view create_history_table =
    "CREATE TABLE IF NOT EXISTS transcript_history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "text TEXT NOT NULL, "
    "mode TEXT NOT NULL, "
    "language TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')))";

// Names a storage class for type_mismatch's message; any code outside SQLite's five gives
// "Unknown".
const char* type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    case SQLITE_NULL:
        return "Null";
    default:
        return "Unknown";
    }
}

// Every call opens a fresh connection that its caller owns, and runs the CREATE each time, which
// does nothing once the table exists. A path error passes through unchanged, an open failure is
// prefixed "DB open error: ", and a create failure gets init_prefix.
std::expected<Database, std::string> open_with_table(std::string_view create_sql,
                                                     std::string_view init_prefix) {
    auto file = database_path();
    if (!file) return forward_error(std::move(file));
    auto db = Database::open(*file);
    if (!db) return std::unexpected(format_text("DB open error: {}", db.error()));
    // On failure the connection closes with `db` before the error is handed back.
    if (auto made = db->execute(create_sql); !made)
        return std::unexpected(format_text("{}{}", init_prefix, made.error()));
    return db;
}

} // namespace

std::expected<Database, std::string> Database::open(const std::filesystem::path& file) {
    const std::string& name = file.native();
    // SQLite takes a C string, so an embedded NUL would silently shorten the name; such a path is
    // refused before opening.
    if (name.find('\0') != std::string::npos)
        return std::unexpected(std::string("path contains a NUL character"));
    sqlite3* raw = nullptr;
    // With SQLITE_OPEN_URI, a name beginning "file:" is parsed as a URI with query options.
    // NOMUTEX gives the connection no lock of its own, so one Database must be used by one thread
    // at a time.
    const int rc = sqlite3_open_v2(name.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                       SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must still be
    // closed. Wrapping it first lets the destructor close it on every early return.
    Database db(raw); // owns the handle even when the open failed
    if (rc != SQLITE_OK) {
        // When there is a handle, its errmsg gives the detail. With no handle (out of memory),
        // only the generic text for rc is available.
        return std::unexpected(raw ? db.error_message() : std::string(sqlite3_errstr(rc)));
    }
    sqlite3_extended_result_codes(raw, 1);
    if (const int brc = sqlite3_busy_timeout(raw, busy_timeout_ms); brc != SQLITE_OK)
        return std::unexpected(db.error_message());
    return db;
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // The connection this object held is closed before it takes the other's. The moved-from
        // object is left null, so its destructor does nothing.
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

std::expected<void, std::string> Database::execute(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return forward_error(std::move(stmt));
    return stmt->run();
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed because a string_view need not end in a NUL. The tail pointer is null,
    // so only the first statement is compiled and any text after it is ignored.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // Wrapped before rc is checked, so anything SQLite allocated is finalized on the error paths.
    Statement stmt(db_, raw);
    if (rc != SQLITE_OK) return std::unexpected(error_message());
    // Text holding only whitespace or comments compiles to a null statement with SQLITE_OK. It is
    // treated as an error, so callers never get a Statement without a handle.
    if (!raw) return std::unexpected(std::string("empty statement"));
    return stmt;
}

std::int64_t Database::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

std::string Database::error_message() const {
    const char* msg = sqlite3_errmsg(db_);
    return msg ? std::string(msg) : std::string("unknown error");
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

std::string Statement::failure(int rc) const {
    // errmsg describes the most recent failure on the connection, which is this one.
    const char* msg = sqlite3_errmsg(db_);
    // Falls back to the generic text for rc when the connection's message is empty.
    return msg && *msg ? std::string(msg) : std::string(sqlite3_errstr(rc));
}

std::string Statement::type_mismatch(int column, const char* expected) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return format_text("Invalid column type {} at index: {}, name: {} (expected {})",
                       type_name(sqlite3_column_type(stmt_, column)), column, name ? name : "",
                       expected);
}

std::expected<void, std::string> Statement::bind(int position, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, position, static_cast<sqlite3_int64>(value));
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

std::expected<void, std::string> Statement::bind(int position, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite keeps its own copy, so the caller's buffer may go.
    const int rc = sqlite3_bind_text64(stmt_, position, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

std::expected<void, std::string> Statement::bind(int position,
                                                 const std::optional<std::string>& text) {
    if (text) return bind(position, std::string_view(*text));
    const int rc = sqlite3_bind_null(stmt_, position);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

std::expected<bool, std::string> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    // Any code other than ROW or DONE is an error, including SQLITE_BUSY once the busy timeout has
    // run out.
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(failure(rc));
}

// Steps past and drops any rows the statement yields, so a query can be run as well. Stops at the
// first error.
std::expected<void, std::string> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return forward_error(std::move(row));
        if (!*row) return {};
    }
}

std::expected<void, std::string> Statement::reset() {
    const int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
}

std::expected<std::int64_t, std::string> Statement::integer(int column) const {
    // No conversion is done: a REAL or a numeric TEXT value in the column is reported as a
    // mismatch.
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER)
        return std::unexpected(type_mismatch(column, "Integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

std::expected<std::string, std::string> Statement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT)
        return std::unexpected(type_mismatch(column, "Text"));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    // A zero-length value can give a null pointer, which becomes an empty string. The byte count
    // keeps any embedded NULs.
    std::string value = bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    if (!is_valid_utf8(value))
        return std::unexpected(format_text("Invalid UTF-8 text at index: {}, name: {}", column,
                                           sqlite3_column_name(stmt_, column)));
    return value;
}

std::expected<std::optional<std::string>, std::string> Statement::optional_text(int column) const {
    // NULL is checked first, because text() would refuse it as a type mismatch.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
    auto value = text(column);
    if (!value) return forward_error(std::move(value));
    return std::optional<std::string>(std::move(*value));
}

std::expected<std::filesystem::path, std::string> database_path() {
    auto dir = app_data_dir();
    if (!dir) return forward_error(std::move(dir));
    // Every call resolves app_data_dir again, so the folder is made sure of on each open.
    return *dir / "murvik.db";
}

std::expected<Database, std::string> open_vocabulary_db() {
    return open_with_table(create_vocabulary_table, "DB init error: ");
}

std::expected<Database, std::string> open_history_db() {
    return open_with_table(create_history_table, "History DB init error: ");
}

} // namespace murvik
