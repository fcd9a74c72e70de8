// Store operations against real database files of realistic sizes. Each call opens its own
// connection, as in the program, so the figures include opening and the table check;
// BM_ConnectionAndQuery separates that per-call cost from the query itself.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "history/history.hpp"
#include "database/database.hpp"
#include "vocabulary/vocabulary.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary folder for the databases, removed at exit unless MURVIK_BENCH_KEEP is set.
class BenchRoot {
  public:
    BenchRoot() {
        // mkdtemp replaces the XXXXXX in place; the process aborts when the folder cannot be made.
        std::string templ = "/tmp/murvik-stores-bench-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~BenchRoot() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during static destruction.
        if (!std::getenv("MURVIK_BENCH_KEEP")) fs::remove_all(path, ec);
    }
    fs::path path;
};

// Function-local static: the folder is made on the first call, shared by every benchmark, and
// removed at program exit.
const fs::path& bench_root() {
    static const BenchRoot root;
    return root.path;
}

// Twenty-word pool for the generated text and the vocabulary; neither "quarterly" nor "xylophone"
// is in it, so only rows that have the word appended match a search.
const char* const words[] = {"meeting",  "notes",    "about",  "the",     "budget",
                             "review",   "send",     "email",  "to",      "team",
                             "tomorrow", "function", "rhino",  "model",   "schedule",
                             "design",   "quick",    "update", "project", "deadline"};

// Joins count words drawn uniformly from the pool with single spaces; a count of 0 gives an empty
// string.
std::string random_sentence(std::mt19937& rng, int count) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i) s += ' ';
        s += words[pick(rng)];
    }
    return s;
}

// Points the data folder at a database holding `rows` history entries, built once per size.
void use_history_of(std::int64_t rows) {
    // One folder per row count, so the 10,000-row and 100,000-row databases never mix.
    const fs::path home = bench_root() / ("history-" + std::to_string(rows));
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    // The database for a size is built only once; later benchmarks with the same size reuse it.
    if (fs::exists(home / "Murvik" / "murvik.db")) return;
    if (!murvik::open_history_db()) std::abort();
    auto db = murvik::Database::open(home / "Murvik" / "murvik.db");
    // All inserts run in one transaction and are committed together at the end.
    if (!db || !db->execute("BEGIN")) std::abort();
    auto insert =
        db->prepare("INSERT INTO transcript_history (text, mode, language) VALUES (?1, ?2, ?3)");
    if (!insert) std::abort();
    // Fixed seed, so every build of the database holds the same text.
    std::mt19937 rng(42);
    for (std::int64_t i = 0; i < rows; ++i) {
        // About one row in a hundred holds the searched word "quarterly".
        std::string text = random_sentence(rng, 12);
        // Rows 0, 100, 200 and so on get the word, so 10,000 rows give 100 matches and 100,000
        // rows give 1,000.
        if (i % 100 == 0) text += " quarterly";
        // Resetting before binding reuses the one prepared statement for every row.
        if (!insert->reset() || !insert->bind(1, std::string_view(text)) ||
            !insert->bind(2, std::string_view("dictate")) ||
            !insert->bind(3, std::string_view("auto")) || !insert->run())
            std::abort();
    }
    if (!db->execute("COMMIT")) std::abort();
}

void BM_GetTranscriptHistory(benchmark::State& state) {
    use_history_of(state.range(0));
    for (auto _ : state) {
        auto entries = murvik::get_transcript_history(8);
        // Both sizes hold far more than 8 rows, so any other count means the listing went wrong.
        if (!entries || entries->size() != 8) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_GetTranscriptHistory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_SearchTranscriptHistory(benchmark::State& state) {
    use_history_of(state.range(0));
    for (auto _ : state) {
        // The stored word is lowercase; SQLite's LIKE ignores ASCII case by default, so a search
        // in any case is expected to find the appended rows.
        auto entries = murvik::search_transcript_history("Quarterly", 500);
        if (!entries || entries->empty()) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SearchTranscriptHistory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_SearchTranscriptHistoryNoMatch(benchmark::State& state) {
    use_history_of(state.range(0));
    for (auto _ : state) {
        // No row holds this word, so the search scans everything and any result is an error.
        auto entries = murvik::search_transcript_history("xylophone", 500);
        if (!entries || !entries->empty()) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SearchTranscriptHistoryNoMatch)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Taken by value so sorting leaves the caller's vector alone; an even count gives the upper
    // middle value, and the vector must not be empty.
    return v[v.size() / 2];
}

// Steps `sql` with `bind` applied on a connection opened once, as a reference for the query
// alone; gives the number of rows.
int step_all(sqlite3_stmt* stmt) {
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // Reads columns 1 to 4 (text, mode, language, created_at) and skips id.
        for (int c = 1; c < 5; ++c)
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        ++rows;
    }
    // The reset keeps the bindings, so the same statement runs again in the next iteration.
    sqlite3_reset(stmt);
    return rows;
}

// Per iteration, back to back: the whole call (connection, table check, query, rows), the
// connection alone (open_history_db), and the same SQL on a connection kept open. Args:
// rows, call (0 the newest 8, 1 a search for "Quarterly").
void BM_ConnectionAndQuery(benchmark::State& state) {
    use_history_of(state.range(0));
    const bool search = state.range(1) == 1;
    auto path = murvik::database_path();
    sqlite3* kept = nullptr;
    // Opened without create, so a missing database file aborts instead of producing an empty one.
    if (!path || sqlite3_open_v2(path->c_str(), &kept, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        std::abort();
    const char* sql = search ? "SELECT id, text, mode, language, created_at FROM "
                               "transcript_history WHERE text LIKE ?1 ORDER BY id DESC LIMIT ?2"
                             : "SELECT id, text, mode, language, created_at FROM "
                               "transcript_history ORDER BY id DESC LIMIT ?1";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(kept, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    if (search) {
        // SQLITE_STATIC is enough because the pattern is a string literal.
        sqlite3_bind_text(stmt, 1, "%Quarterly%", -1, SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 2, 500);
    } else {
        sqlite3_bind_int64(stmt, 1, 8);
    }
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<double> call, connection, query, share;
    for (auto _ : state) {
        const auto t0 = clock::now();
        auto entries = search ? murvik::search_transcript_history("Quarterly", 500)
                              : murvik::get_transcript_history(8);
        const auto t1 = clock::now();
        { auto db = murvik::open_history_db(); if (!db) state.SkipWithError("open failed"); }
        const auto t2 = clock::now();
        const int rows = step_all(stmt);
        const auto t3 = clock::now();
        // Both sides hit the same limit: 100 matches for 10,000 rows, and 1,000 matches capped at
        // 500 for 100,000 rows.
        if (!entries || static_cast<int>(entries->size()) != rows) {
            state.SkipWithError("the call and the query disagree");
            break;
        }
        call.push_back(ms(t1 - t0));
        connection.push_back(ms(t2 - t1));
        query.push_back(ms(t3 - t2));
        // The fraction of the call spent on the connection: for example, 0.4 ms of a 1.0 ms call
        // gives 0.4.
        share.push_back(ms(t2 - t1) / ms(t1 - t0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(kept);
    // A break in the first iteration leaves the vectors empty, and median_of needs at least one
    // value.
    if (call.empty()) return;
    state.counters["call_ms"] = median_of(call);
    state.counters["connection_ms"] = median_of(connection);
    state.counters["query_on_kept_connection_ms"] = median_of(query);
    state.counters["connection_share_of_call"] = median_of(share);
}
// Four runs (two sizes, listing or search); an odd count of 21 makes each median the single middle
// sample.
BENCHMARK(BM_ConnectionAndQuery)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->ArgNames({"rows", "search"})
    ->Iterations(21)
    ->Unit(benchmark::kMicrosecond);

// 200 entries of the mode or of every mode, many of which occur in the text.
std::vector<murvik::Replacement> vocabulary_pairs() {
    std::vector<murvik::Replacement> pairs;
    for (int i = 0; i < 200; ++i) {
        const std::string base = words[i % std::size(words)];
        // The first 20 pairs are the bare pool words, which occur in the text; the other 180, such
        // as "meeting20", never do.
        pairs.push_back({i < 20 ? base : base + std::to_string(i), "W" + std::to_string(i)});
    }
    return pairs;
}

std::string five_thousand_words() {
    // A different fixed seed from the history rows gives the same 5,000-word text on every run.
    std::mt19937 rng(7);
    return random_sentence(rng, 5000);
}

void BM_ApplyVocabulary(benchmark::State& state) {
    const fs::path home = bench_root() / "vocabulary";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    // The vocabulary database is built once per run.
    if (!fs::exists(home / "Murvik" / "murvik.db")) {
        if (!murvik::open_vocabulary_db()) std::abort();
        auto db = murvik::Database::open(home / "Murvik" / "murvik.db");
        if (!db || !db->execute("BEGIN")) std::abort();
        auto insert =
            db->prepare("INSERT INTO vocabulary (wrong, correct, mode) VALUES (?1, ?2, ?3)");
        if (!insert) std::abort();
        int i = 0;
        for (const auto& p : vocabulary_pairs()) {
            const std::optional<std::string> mode =
                i++ % 2 ? std::optional<std::string>("dictate") : std::nullopt;
            if (!insert->reset() || !insert->bind(1, std::string_view(p.wrong)) ||
                !insert->bind(2, std::string_view(p.correct)) || !insert->bind(3, mode) ||
                !insert->run())
                std::abort();
        }
        if (!db->execute("COMMIT")) std::abort();
    }
    const std::string text = five_thousand_words();
    for (auto _ : state) {
        auto out = murvik::apply_vocabulary(text, "dictate");
        // Output equal to the input means no replacement happened, even though pool words are
        // certain to occur in the text.
        if (!out || *out == text) state.SkipWithError("apply failed");
        benchmark::DoNotOptimize(out);
    }
    // Reports throughput as input bytes per second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ApplyVocabulary)->Unit(benchmark::kMicrosecond);

// The replacement itself, without the database.
void BM_ApplyReplacements(benchmark::State& state) {
    // The same 200 pairs, all used with no mode filtering, against the same text.
    const auto pairs = vocabulary_pairs();
    const std::string text = five_thousand_words();
    for (auto _ : state)
        benchmark::DoNotOptimize(murvik::apply_replacements(text, pairs));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ApplyReplacements)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
