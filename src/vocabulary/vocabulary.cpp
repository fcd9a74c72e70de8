/*
 * Stores spoken-text corrections in the vocabulary table and applies them to transcripts. Each
 * public function opens its own connection with open_vocabulary_db and runs prepared statements.
 * Every database failure becomes an error string prefixed with the failing step. Entries with no
 * mode apply to every mode: apply_vocabulary and get_vocabulary pick those plus the requested
 * mode, and apply_replacements then rewrites the text pair by pair in id order.
 */
#include "vocabulary/vocabulary.hpp"

#include <array>
#include <iostream>

#include "util/format_text.hpp"
#include "util/forward_error.hpp"
#include "util/unicode.hpp"
#include "database/database.hpp"

namespace murvik {

namespace {

struct DefaultEntry {
    const char* wrong;
    const char* correct;
    const char* mode;
};

// Each default carries a mode, so none of them applies outside its own mode.
constexpr std::array<DefaultEntry, 6> default_entries{{
    {"grasshopper", "Grasshopper", "architecture"},
    {"rhino", "Rhino", "architecture"},
    {"revit", "Revit", "architecture"},
    {"autocad", "AutoCAD", "architecture"},
    {"camel case", "camelCase", "code"},
    {"snake case", "snake_case", "code"},
}};

template <typename T>
std::unexpected<std::string> fail(std::string_view prefix, const std::expected<T, std::string>& r) {
    // Keeps the database's message and puts the step in front, giving for example "Count error: "
    // followed by that message.
    return std::unexpected(format_text("{}{}", prefix, r.error()));
}

// A count query's only row, first column.
std::expected<std::int64_t, std::string> read_count(Statement& stmt) {
    auto row = stmt.step();
    if (!row) return forward_error(std::move(row));
    // step() yields false once rows are exhausted; COUNT(*) always yields one row, so this only
    // guards an unexpected result.
    if (!*row) return std::unexpected(std::string("Query returned no rows"));
    return stmt.integer(0);
}

} // namespace

nlohmann::ordered_json to_json(const VocabularyEntry& entry) {
    nlohmann::ordered_json j;
    j["id"] = entry.id;
    j["wrong"] = entry.wrong;
    j["correct"] = entry.correct;
    j["mode"] = entry.mode ? nlohmann::ordered_json(*entry.mode) : nlohmann::ordered_json(nullptr);
    return j;
}

std::expected<void, std::string> seed_vocabulary() {
    auto db = open_vocabulary_db();
    if (!db) return forward_error(std::move(db));

    std::int64_t count = 0;
    {
        // Finalized before the inserts: a stepped statement would hold a read lock on the file
        // and make every insert wait out the busy timeout.
        auto stmt = db->prepare("SELECT COUNT(*) FROM vocabulary");
        if (!stmt) return fail("Count error: ", stmt);
        auto n = read_count(*stmt);
        if (!n) return fail("Count error: ", n);
        count = *n;
    }
    // Only an empty table is seeded, so defaults a user removed are not brought back while any
    // entry remains.
    if (count > 0) return {};

    for (const auto& entry : default_entries) {
        // Each default goes through add_vocabulary, so it is trimmed and checked for duplicates
        // like user input. A failure is logged to stderr and seeding still succeeds.
        auto added = add_vocabulary(entry.wrong, entry.correct, std::string(entry.mode));
        if (!added)
            std::cerr << format_text("[murvik] skipped vocab seed '{}': {}\n", entry.wrong,
                                     added.error());
    }
    return {};
}

std::string apply_replacements(std::string text, const std::vector<Replacement>& pairs) {
    for (const auto& [wrong, correct] : pairs) {
        // An empty pattern matches everywhere and never advances; only a hand-edited
        // database can hold one.
        if (wrong.empty()) continue;
        // With no occurrence, the text is left as it is and never copied.
        std::size_t pos = text.find(wrong);
        if (pos == std::string::npos) continue;
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        while (pos != std::string::npos) {
            out.append(text, from, pos - from);
            out.append(correct);
            // The search resumes after the replaced span and runs over the input, not the output.
            // This keeps matches from overlapping and never rescans inserted text: with "aa" to
            // "b", "aaa" becomes "ba".
            from = pos + wrong.size();
            pos = text.find(wrong, from);
        }
        out.append(text, from, std::string::npos);
        // Later pairs search this output, so they can match text an earlier pair wrote: "camel
        // case" to "camelCase" followed by "camelCase" to "x" ends as "x".
        text = std::move(out);
    }
    return text;
}

std::expected<std::string, std::string> apply_vocabulary(std::string_view text,
                                                         std::string_view mode) {
    auto db = open_vocabulary_db();
    if (!db) return forward_error(std::move(db));

    // Entries without a mode come along with those of `mode`, and ORDER BY id applies them in
    // insertion order.
    auto stmt = db->prepare("SELECT wrong, correct FROM vocabulary WHERE mode IS NULL OR mode = ?1 "
                            "ORDER BY id");
    if (!stmt) return fail("Prepare error: ", stmt);
    if (auto bound = stmt->bind(1, mode); !bound) return fail("Query error: ", bound);

    std::vector<Replacement> pairs;
    for (bool first = true;; first = false) {
        auto row = stmt->step();
        if (!row) return fail(first ? "Query error: " : "Row error: ", row); // first: running
        if (!*row) break;
        auto wrong = stmt->text(0);
        if (!wrong) return fail("Row error: ", wrong);
        auto correct = stmt->text(1);
        if (!correct) return fail("Row error: ", correct);
        pairs.push_back({std::move(*wrong), std::move(*correct)});
    }
    return apply_replacements(std::string(text), pairs);
}

std::expected<std::int64_t, std::string> add_vocabulary(std::string_view wrong,
                                                        std::string_view correct,
                                                        const std::optional<std::string>& mode) {
    auto db = open_vocabulary_db();
    if (!db) return forward_error(std::move(db));

    // Trimming comes before the checks, so text that is only white space counts as empty, and a
    // mode of only white space becomes no mode.
    const std::string_view w = trim_white_space(wrong);
    const std::string_view c = trim_white_space(correct);
    std::optional<std::string> m;
    if (mode) {
        const std::string_view t = trim_white_space(*mode);
        if (!t.empty()) m = std::string(t);
    }

    if (w.empty() || c.empty())
        return std::unexpected(std::string("Vocabulary entries need both wrong and correct text"));
    // Compared after trimming, so wrong " Rhino" with correct "Rhino" is refused as the same text.
    if (w == c) return std::unexpected(std::string("Wrong and correct text must be different"));

    {
        auto stmt = db->prepare("SELECT COUNT(*) FROM vocabulary "
                                "WHERE wrong = ?1 AND (mode IS ?2 OR mode = ?2)");
        if (!stmt) return fail("Duplicate check error: ", stmt);
        if (auto b = stmt->bind(1, w); !b) return fail("Duplicate check error: ", b);
        if (auto b = stmt->bind(2, m); !b) return fail("Duplicate check error: ", b);
        auto n = read_count(*stmt);
        if (!n) return fail("Duplicate check error: ", n);
        if (*n > 0)
            return std::unexpected(
                std::string("This vocabulary entry already exists for the selected mode"));
    }

    auto stmt = db->prepare("INSERT INTO vocabulary (wrong, correct, mode) VALUES (?1, ?2, ?3)");
    if (!stmt) return fail("Insert error: ", stmt);
    if (auto b = stmt->bind(1, w); !b) return fail("Insert error: ", b);
    if (auto b = stmt->bind(2, c); !b) return fail("Insert error: ", b);
    if (auto b = stmt->bind(3, m); !b) return fail("Insert error: ", b);
    if (auto r = stmt->run(); !r) return fail("Insert error: ", r);
    // Read from the same connection that ran the insert.
    return db->last_insert_rowid();
}

std::expected<void, std::string> remove_vocabulary(std::int64_t id) {
    auto db = open_vocabulary_db();
    if (!db) return forward_error(std::move(db));
    auto stmt = db->prepare("DELETE FROM vocabulary WHERE id = ?1");
    if (!stmt) return fail("Delete error: ", stmt);
    if (auto b = stmt->bind(1, id); !b) return fail("Delete error: ", b);
    // Deleting an id that does not exist affects no rows and still succeeds.
    if (auto r = stmt->run(); !r) return fail("Delete error: ", r);
    return {};
}

std::expected<std::vector<VocabularyEntry>, std::string>
get_vocabulary(const std::optional<std::string>& mode) {
    auto db = open_vocabulary_db();
    if (!db) return forward_error(std::move(db));
    auto stmt = db->prepare("SELECT id, wrong, correct, mode FROM vocabulary ORDER BY id");
    if (!stmt) return fail("Query error: ", stmt);

    std::vector<VocabularyEntry> entries;
    for (bool first = true;; first = false) {
        auto row = stmt->step();
        if (!row) return fail(first ? "Query map error: " : "Row error: ", row); // first: running
        if (!*row) break;
        auto id = stmt->integer(0);
        if (!id) return fail("Row error: ", id);
        auto wrong = stmt->text(1);
        if (!wrong) return fail("Row error: ", wrong);
        auto correct = stmt->text(2);
        if (!correct) return fail("Row error: ", correct);
        auto entry_mode = stmt->optional_text(3);
        if (!entry_mode) return fail("Row error: ", entry_mode);
        // The mode filter runs here rather than in SQL: with a mode, an entry is kept when it has
        // no mode or the same one.
        if (mode && *entry_mode && **entry_mode != *mode) continue;
        entries.push_back({*id, std::move(*wrong), std::move(*correct), std::move(*entry_mode)});
    }
    return entries;
}

} // namespace murvik
