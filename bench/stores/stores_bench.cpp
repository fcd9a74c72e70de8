// Store operations against real database files of realistic sizes. Each call opens its own
// connection, as in the program, so the figures include opening and the table check.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "history/history.hpp"
#include "vocabulary/database.hpp"
#include "vocabulary/vocabulary.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary folder for the databases, removed at exit unless MURVIK_BENCH_KEEP is set.
class BenchRoot {
  public:
    BenchRoot() {
        std::string templ = "/tmp/murvik-stores-bench-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~BenchRoot() {
        std::error_code ec;
        if (!std::getenv("MURVIK_BENCH_KEEP")) fs::remove_all(path, ec);
    }
    fs::path path;
};

const fs::path& bench_root() {
    static const BenchRoot root;
    return root.path;
}

const char* const words[] = {"meeting",  "notes",    "about",  "the",     "budget",
                             "review",   "send",     "email",  "to",      "team",
                             "tomorrow", "function", "rhino",  "model",   "schedule",
                             "design",   "quick",    "update", "project", "deadline"};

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
    const fs::path home = bench_root() / ("history-" + std::to_string(rows));
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    if (fs::exists(home / "Murvik" / "murvik.db")) return;
    if (!murvik::open_history_db()) std::abort();
    auto db = murvik::Database::open(home / "Murvik" / "murvik.db");
    if (!db || !db->execute("BEGIN")) std::abort();
    auto insert =
        db->prepare("INSERT INTO transcript_history (text, mode, language) VALUES (?1, ?2, ?3)");
    if (!insert) std::abort();
    std::mt19937 rng(42);
    for (std::int64_t i = 0; i < rows; ++i) {
        // About one row in a hundred holds the searched word "quarterly".
        std::string text = random_sentence(rng, 12);
        if (i % 100 == 0) text += " quarterly";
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
        if (!entries || entries->size() != 8) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_GetTranscriptHistory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_SearchTranscriptHistory(benchmark::State& state) {
    use_history_of(state.range(0));
    for (auto _ : state) {
        auto entries = murvik::search_transcript_history("Quarterly", 500);
        if (!entries || entries->empty()) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SearchTranscriptHistory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_SearchTranscriptHistoryNoMatch(benchmark::State& state) {
    use_history_of(state.range(0));
    for (auto _ : state) {
        auto entries = murvik::search_transcript_history("xylophone", 500);
        if (!entries || !entries->empty()) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SearchTranscriptHistoryNoMatch)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);

// 200 entries of the mode or of every mode, many of which occur in the text.
std::vector<murvik::Replacement> vocabulary_pairs() {
    std::vector<murvik::Replacement> pairs;
    for (int i = 0; i < 200; ++i) {
        const std::string base = words[i % std::size(words)];
        pairs.push_back({i < 20 ? base : base + std::to_string(i), "W" + std::to_string(i)});
    }
    return pairs;
}

std::string five_thousand_words() {
    std::mt19937 rng(7);
    return random_sentence(rng, 5000);
}

void BM_ApplyVocabulary(benchmark::State& state) {
    const fs::path home = bench_root() / "vocabulary";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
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
        if (!out || *out == text) state.SkipWithError("apply failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ApplyVocabulary)->Unit(benchmark::kMicrosecond);

// The replacement itself, without the database.
void BM_ApplyReplacements(benchmark::State& state) {
    const auto pairs = vocabulary_pairs();
    const std::string text = five_thousand_words();
    for (auto _ : state)
        benchmark::DoNotOptimize(murvik::apply_replacements(text, pairs));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ApplyReplacements)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
