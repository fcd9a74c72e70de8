// The journal export against the same selection run by SQLite itself, back to back in every
// iteration so that a load change on a shared machine hits both alike; the counters are
// medians of the per-iteration time ratios. Two references: the sqlite3 shell writing the
// rows to a file, and SQLite's C interface stepping the same statement in this process and
// writing the columns out. Both sync their file, as the export does.
// The peak resident growth of one export is measured in a fresh process of its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "history/journal.hpp"
#include "database/database.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int kDays = 100;
constexpr const char* kDay = "2025-02-20"; // day 50 of the history

fs::path g_root;

const char* const words[] = {"meeting", "notes",   "about",   "the",      "budget",
                             "review",  "send",    "email",   "to",       "team",
                             "function", "rhino",  "model",   "schedule", "design"};

// A history of `rows` entries spread evenly over kDays days from 2025-01-01, built once.
fs::path use_history_of(std::int64_t rows) {
    const fs::path home = g_root / ("history-" + std::to_string(rows));
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    const fs::path file = home / "data" / "Murvik" / "murvik.db";
    if (fs::exists(file)) return file;
    if (!murvik::open_history_db()) std::abort();
    auto db = murvik::Database::open(file);
    if (!db || !db->execute("BEGIN")) std::abort();
    auto insert = db->prepare("INSERT INTO transcript_history (text, mode, language, created_at) "
                              "VALUES (?1, 'dictate', 'auto', "
                              "datetime('2025-01-01', ?2 || ' days', ?3 || ' seconds'))");
    if (!insert) std::abort();
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    for (std::int64_t i = 0; i < rows; ++i) {
        std::string text;
        for (int w = 0; w < 14; ++w) {
            if (w) text += ' ';
            text += words[pick(rng)];
        }
        const std::int64_t day = i * kDays / rows;
        const std::int64_t second = (i % (rows / kDays)) * 86400 / (rows / kDays);
        if (!insert->reset() || !insert->bind(1, std::string_view(text)) ||
            !insert->bind(2, std::string_view(std::to_string(day))) ||
            !insert->bind(3, std::string_view(std::to_string(second))) || !insert->run())
            std::abort();
    }
    if (!db->execute("COMMIT")) std::abort();
    return file;
}

std::string selection_sql(bool one_day) {
    std::string sql = "SELECT id, text, mode, language, created_at FROM transcript_history ";
    if (one_day)
        sql += "WHERE substr(CAST(created_at AS BLOB), 1, 10) = CAST('" + std::string(kDay) +
               "' AS BLOB) ";
    return sql + "ORDER BY id ASC";
}

void sync_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) std::abort();
    ::close(fd);
}

// sqlite3 -batch DB SQL > out, then a sync of out.
bool run_shell(const fs::path& db, const std::string& sql, const fs::path& out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(127);
        ::execlp("sqlite3", "sqlite3", "-batch", "-readonly", db.c_str(), sql.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    sync_file(out);
    return true;
}

// The statement stepped through SQLite's C interface, each row's columns written out.
bool run_c_interface(const fs::path& db_file, const std::string& sql, const fs::path& out) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return false;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::fprintf(f, "%lld", static_cast<long long>(sqlite3_column_int64(stmt, 0)));
        for (int c = 1; c < 5; ++c) {
            std::fputc('|', f);
            std::fwrite(sqlite3_column_text(stmt, c), 1,
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)), f);
        }
        std::fputc('\n', f);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    std::fflush(f);
    if (::fsync(fileno(f)) != 0) return false;
    return std::fclose(f) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Peak resident growth of one export, in KiB, measured in a fresh process (this program
// started again), so no heap left by earlier exports hides it.
double export_peak_growth_kb(const std::optional<std::string>& day) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        const std::string which = day ? *day : std::string("-");
        ::execl("/proc/self/exe", "murvik_journal_bench", "--measure-export", which.c_str(),
                nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[64] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(buf);
}

// The child's side: one export in this fresh process, its peak growth on stdout.
int measure_export(const char* which) {
    const std::optional<std::string> day =
        std::strcmp(which, "-") == 0 ? std::nullopt : std::optional<std::string>(which);
    const long before = status_kb("VmRSS:");
    if (!murvik::export_transcript_history(day)) return 1;
    std::printf("%ld\n", status_kb("VmHWM:") - before);
    return 0;
}

// Args: rows, selection (0 every entry, 1 one day).
void BM_ExportPaired(benchmark::State& state) {
    const fs::path db = use_history_of(state.range(0));
    const bool one_day = state.range(1) == 1;
    const std::optional<std::string> day =
        one_day ? std::optional<std::string>(kDay) : std::nullopt;
    const std::string sql = selection_sql(one_day);
    const fs::path shell_out = g_root / "shell.out";
    const fs::path c_out = g_root / "c.out";
    auto seconds = [](clock_type::duration d) { return std::chrono::duration<double>(d).count(); };
    std::vector<double> vs_shell, vs_c, ours_ms;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        auto path = murvik::export_transcript_history(day);
        const auto t1 = clock_type::now();
        const bool shell_ok = run_shell(db, sql, shell_out);
        const auto t2 = clock_type::now();
        const bool c_ok = run_c_interface(db, sql, c_out);
        const auto t3 = clock_type::now();
        if (!path || !shell_ok || !c_ok) {
            state.SkipWithError("an export failed");
            return;
        }
        ours_ms.push_back(seconds(t1 - t0) * 1e3);
        vs_shell.push_back(seconds(t1 - t0) / seconds(t2 - t1));
        vs_c.push_back(seconds(t1 - t0) / seconds(t3 - t2));
    }
    state.counters["ours_ms"] = median(ours_ms);
    state.counters["ours_over_sqlite3_shell"] = median(vs_shell);
    state.counters["ours_over_c_interface"] = median(vs_c);
    state.counters["peak_rss_growth_kb"] = export_peak_growth_kb(day);
    state.counters["file_kb"] =
        static_cast<double>(fs::file_size(shell_out)) / 1024.0; // the shell's output size
}
BENCHMARK(BM_ExportPaired)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->ArgNames({"rows", "one_day"})
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--measure-export") == 0) return measure_export(argv[2]);
    char tmpl[] = "/tmp/murvik-journal-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    g_root = tmpl;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!std::getenv("MURVIK_BENCH_KEEP")) fs::remove_all(g_root, ec);
    return 0;
}
