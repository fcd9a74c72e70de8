/*
 * Adds, lists, searches and clears transcript history rows, opening the history database afresh
 * for each call. The listing and search functions prepare one of two SELECT statements, bind a
 * limit (and, for a search, a LIKE pattern), then hand the statement to read_entries. read_entries
 * steps it row by row and turns each row into a TranscriptEntry through read_entry. Each failure
 * comes back as an error string with a prefix naming the step, followed by the underlying message.
 */
#include "history/history.hpp"

#include "util/format_text.hpp"
#include "util/forward_error.hpp"
#include "util/unicode.hpp"
#include "database/database.hpp"

namespace murvik {

namespace {

// Newest first, since a larger id is a later entry; SQLite reads a negative LIMIT as no limit, so
// -1 lists every row and 0 lists none.
constexpr std::string_view newest_query =
    "SELECT id, text, mode, language, created_at FROM transcript_history "
    "ORDER BY id DESC LIMIT ?1";

// Same columns and order as newest_query, so read_entry's column indexes 0 to 4 fit both; ?1 is
// the pattern and ?2 the limit.
constexpr std::string_view search_query =
    "SELECT id, text, mode, language, created_at FROM transcript_history "
    "WHERE text LIKE ?1 ORDER BY id DESC LIMIT ?2";

// SQLite refuses LIKE patterns over 50,000 bytes; 10,000 characters of up to four bytes
// each, with the two wildcards, always fit (the byte bound holds for ill-formed text too).
constexpr std::size_t max_query_characters = 10000;
constexpr std::string_view query_too_long_error =
    "Search text is too long: at most 10000 characters";

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); for example "é" as C3 A9
// counts once, because A9 is a continuation byte.
std::size_t character_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Builds an error from the prefix and r's own message; r must hold an error, because error() is
// only valid then.
template <typename T>
std::unexpected<std::string> fail(std::string_view prefix, const std::expected<T, std::string>& r) {
    return std::unexpected(format_text("{}{}", prefix, r.error()));
}

// The current row as an entry; the error is the column's description.
std::expected<TranscriptEntry, std::string> read_entry(const Statement& stmt) {
    // Column 0 is the id; columns 1 to 4 follow the SELECT order text, mode, language, created_at,
    // which the fields array mirrors.
    auto id = stmt.integer(0);
    if (!id) return forward_error(std::move(id));
    TranscriptEntry entry;
    entry.id = *id;
    std::string* fields[] = {&entry.text, &entry.mode, &entry.language, &entry.created_at};
    for (int i = 0; i < 4; ++i) {
        auto value = stmt.text(i + 1);
        if (!value) return forward_error(std::move(value));
        *fields[i] = std::move(*value);
    }
    return entry;
}

// The first step runs the query: its failure is the query's own error, not a row's.
std::expected<std::vector<TranscriptEntry>, std::string> read_entries(Statement& stmt,
                                                                      std::string_view run_error) {
    std::vector<TranscriptEntry> entries;
    // `first` is true only on the first step, where the statement actually runs, so only that
    // step's failure carries run_error.
    for (bool first = true;; first = false) {
        auto row = stmt.step();
        if (!row) return fail(first ? run_error : "History row error: ", row);
        // A false step means no more rows, so the entries gathered so far are the result, possibly
        // an empty list.
        if (!*row) return entries;
        auto entry = read_entry(stmt);
        if (!entry) return fail("History row error: ", entry);
        entries.push_back(std::move(*entry));
    }
}

} // namespace

// ordered_json keeps insertion order, so the keys come out in exactly this sequence.
nlohmann::ordered_json to_json(const TranscriptEntry& entry) {
    nlohmann::ordered_json j;
    j["id"] = entry.id;
    j["text"] = entry.text;
    j["mode"] = entry.mode;
    j["language"] = entry.language;
    j["created_at"] = entry.created_at;
    return j;
}

std::expected<void, std::string>
add_transcript_history(std::string_view text, std::string_view mode, std::string_view language) {
    // Whitespace-only text succeeds without opening the database.
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return {};

    auto db = open_history_db();
    if (!db) return forward_error(std::move(db));
    // Only text is trimmed; mode and language are stored as given, and the insert leaves id and
    // created_at to the table.
    auto stmt =
        db->prepare("INSERT INTO transcript_history (text, mode, language) VALUES (?1, ?2, ?3)");
    if (!stmt) return fail("History insert error: ", stmt);
    if (auto b = stmt->bind(1, trimmed); !b) return fail("History insert error: ", b);
    if (auto b = stmt->bind(2, mode); !b) return fail("History insert error: ", b);
    if (auto b = stmt->bind(3, language); !b) return fail("History insert error: ", b);
    if (auto r = stmt->run(); !r) return fail("History insert error: ", r);
    return {};
}

std::expected<std::vector<TranscriptEntry>, std::string>
get_transcript_history(std::int64_t limit) {
    auto db = open_history_db();
    if (!db) return forward_error(std::move(db));
    auto stmt = db->prepare(newest_query);
    if (!stmt) return fail("History query error: ", stmt);
    // Here a bind or run failure carries "History map error: ", while a failed prepare carries
    // "History query error: ".
    if (auto b = stmt->bind(1, limit); !b) return fail("History map error: ", b);
    return read_entries(*stmt, "History map error: ");
}

std::expected<std::vector<TranscriptEntry>, std::string>
search_transcript_history(std::string_view query, std::int64_t limit) {
    // The database opens before the query is examined, so an open failure is reported even for a
    // blank or overlong query.
    auto db = open_history_db();
    if (!db) return forward_error(std::move(db));

    const std::string_view trimmed = trim_white_space(query);
    // A blank query gives the plain newest-first listing with the same limit.
    if (trimmed.empty()) {
        auto stmt = db->prepare(newest_query);
        if (!stmt) return fail("History query error: ", stmt);
        if (auto b = stmt->bind(1, limit); !b) return fail("History query error: ", b);
        return read_entries(*stmt, "History query error: ");
    }

    // The byte test rejects anything over 40,000 bytes without scanning; 10,001 three-byte
    // characters (30,003 bytes) pass it but fail the character count.
    if (trimmed.size() > 4 * max_query_characters ||
        character_count(trimmed) > max_query_characters)
        return std::unexpected(std::string(query_too_long_error));

    // The typed text is not escaped: "%" and "_" stay wildcards, but the text is only ever
    // a bound value, never part of the statement.
    const std::string pattern = format_text("%{}%", trimmed);
    // The pattern wraps the trimmed text in "%", so "cat" becomes "%cat%" and matches any text
    // that contains it.
    auto stmt = db->prepare(search_query);
    if (!stmt) return fail("History query error: ", stmt);
    if (auto b = stmt->bind(1, std::string_view(pattern)); !b)
        return fail("History query error: ", b);
    if (auto b = stmt->bind(2, limit); !b) return fail("History query error: ", b);
    return read_entries(*stmt, "History query error: ");
}

// Deletes every row in one statement, and succeeds even when the table is already empty.
std::expected<void, std::string> clear_transcript_history() {
    auto db = open_history_db();
    if (!db) return forward_error(std::move(db));
    auto stmt = db->prepare("DELETE FROM transcript_history");
    if (!stmt) return fail("History clear error: ", stmt);
    if (auto r = stmt->run(); !r) return fail("History clear error: ", r);
    return {};
}

} // namespace murvik
