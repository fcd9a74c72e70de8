// What one page request costs the host: lookup and Brotli decoding of an embedded file.
#include <string>

#include <benchmark/benchmark.h>

#include "ui/assets.hpp"

namespace {

// Returns the first embedded asset path that ends with the suffix, or an empty string if none
// does.
std::string path_ending(std::string_view suffix) {
    for (auto path : murvik::asset_paths()) {
        if (path.ends_with(suffix)) return std::string(path);
    }
    return {};
}

void serve(benchmark::State& state, const std::string& path) {
    std::size_t bytes = 0;
    // bytes holds the size of the last decoded asset, and DoNotOptimize keeps the lookup and
    // decode from being dropped.
    for (auto _ : state) {
        murvik::Asset asset = murvik::asset_or_index(path);
        bytes = asset.bytes.size();
        benchmark::DoNotOptimize(asset.bytes.data());
    }
    // Throughput assumes every iteration decodes the same size; for example, 1000 iterations of a
    // 40,000-byte page count as 40,000,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["decoded_bytes"] = static_cast<double>(bytes);
}

void BM_ServePage(benchmark::State& state) {
    serve(state, "/index.html");
}
void BM_ServeScript(benchmark::State& state) {
    serve(state, path_ending(".js"));
}
void BM_ServeStyleSheet(benchmark::State& state) {
    serve(state, path_ending(".css"));
}
void BM_ServeIcon(benchmark::State& state) {
    serve(state, "/icons/icon-calendar.svg");
}
void BM_UnknownPathFallsBackToPage(benchmark::State& state) {
    serve(state, "/no/such/file");
}

} // namespace

BENCHMARK(BM_ServePage);
BENCHMARK(BM_ServeScript);
BENCHMARK(BM_ServeStyleSheet);
BENCHMARK(BM_ServeIcon);
BENCHMARK(BM_UnknownPathFallsBackToPage);
BENCHMARK_MAIN();
