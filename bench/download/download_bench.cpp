// Download throughput of the model download against curl(1) on the same local URL, and
// the memory the download needs. The download syncs the installed file before it answers,
// so the reference is curl(1) followed by a sync of its file. The server runs in a child process so that its
// buffers never count towards the download's memory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "model/download.hpp"
#include "../../tests/model/whisper_model_body.hpp"

namespace {

namespace fs = std::filesystem;

// A whole Whisper model of about 200 MB (a wide one), so that the download installs it.
const std::string& body() {
    static const std::string b = murvik::test::whisper_model_body(200u * 1024u * 1024u, 'm');
    return b;
}
const std::size_t kBodySize = body().size();

pid_t g_server = -1;
std::string g_url;
fs::path g_root;
std::map<std::string, std::vector<double>> g_rates; // bytes per second, every iteration
long g_peak_growth_kb = 0;

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

void start_server() {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    g_server = fork();
    if (g_server == 0) {
        close(fds[0]);
        httplib::Server server;
        server.Get("/model.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                kBodySize, "application/octet-stream",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    std::size_t n = std::min({length, std::size_t(1024 * 1024), kBodySize - offset});
                    return sink.write(body().data() + offset, n);
                });
        });
        int port = server.bind_to_any_port("127.0.0.1");
        if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
        close(fds[1]);
        server.listen_after_bind();
        _exit(0);
    }
    close(fds[1]);
    int port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port || port <= 0) std::abort();
    close(fds[0]);
    g_url = "http://127.0.0.1:" + std::to_string(port) + "/model.bin";
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    g_rates[name].push_back(static_cast<double>(kBodySize) / seconds);
    state.SetIterationTime(seconds);
}

fs::path model_file() {
    return g_root / "data" / "Murvik" / "models" / "ggml-base.bin";
}

void BM_DownloadModel(benchmark::State& state) {
    std::uint64_t events = 0;
    for (auto _ : state) {
        fs::remove(model_file());
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
        long before = status_kb("VmRSS:");
        auto start = std::chrono::steady_clock::now();
        auto path = murvik::download_model(
            "base", [&](const murvik::DownloadProgress&) { ++events; }, g_url);
        auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!path || fs::file_size(model_file()) != kBodySize) {
            state.SkipWithError(path ? "short file" : path.error().c_str());
            return;
        }
        g_peak_growth_kb = std::max(g_peak_growth_kb, status_kb("VmHWM:") - before);
        record(state, "download_model", seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
    state.counters["events_per_run"] =
        static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["peak_rss_growth_kb"] = static_cast<double>(g_peak_growth_kb);
}

// curl(1) into `out`, then an fsync of the file; false when either fails.
bool curl_and_sync(const fs::path& out) {
    const std::string command = "curl -s -o '" + out.string() + "' '" + g_url + "'";
    if (std::system(command.c_str()) != 0) return false;
    const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced && fs::file_size(out) == kBodySize;
}

void BM_CurlCommand(benchmark::State& state) {
    const fs::path out = g_root / "curl.bin";
    for (auto _ : state) {
        fs::remove(out);
        auto start = std::chrono::steady_clock::now();
        const bool ok = curl_and_sync(out);
        auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("curl failed");
            return;
        }
        record(state, "curl", seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

double median(std::vector<double> v);

// Ours and the reference back to back in every iteration, so that a load change on the
// shared machine hits both alike; the counter is the median of the per-iteration ratios of
// time (below 1: ours is faster).
void BM_PairedRatio(benchmark::State& state) {
    const fs::path out = g_root / "curl.bin";
    std::vector<double> ratios;
    auto seconds_since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    for (auto _ : state) {
        fs::remove(model_file());
        fs::remove(out);
        auto start = std::chrono::steady_clock::now();
        auto path = murvik::download_model("base", [](const murvik::DownloadProgress&) {}, g_url);
        const double ours = seconds_since(start);
        start = std::chrono::steady_clock::now();
        const bool curl_ok = curl_and_sync(out);
        const double theirs = seconds_since(start);
        if (!path || fs::file_size(model_file()) != kBodySize || !curl_ok) {
            state.SkipWithError("a download failed");
            return;
        }
        ratios.push_back(ours / theirs);
        state.SetIterationTime(ours + theirs);
    }
    state.counters["ours_over_curl_and_sync"] = median(ratios);
}

// Repetitions run interleaved in random order (see main), so both see the same load.
BENCHMARK(BM_DownloadModel)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommand)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedRatio)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    char tmpl[] = "/tmp/murvik-download-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_root = tmpl;
    setenv("HOME", tmpl, 1);
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    start_server();

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_rates.contains("download_model") && g_rates.contains("curl")) {
        const double ours = median(g_rates["download_model"]), theirs = median(g_rates["curl"]);
        std::printf("median download_model %.0f MB/s, median curl(1) + sync %.0f MB/s, ratio %.3f "
                    "(%zu and %zu runs)\n",
                    ours / 1e6, theirs / 1e6, ours / theirs, g_rates["download_model"].size(),
                    g_rates["curl"].size());
        std::printf("peak resident growth during a 200 MiB download: %ld KiB\n", g_peak_growth_kb);
    }
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
