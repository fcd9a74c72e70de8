// What reading and writing the settings costs; the write includes the fsync and rename
// that keep settings.json whole across a crash.
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "platform/credential_store.hpp"
#include "settings/settings.hpp"

namespace murvik {
namespace {

// Key store that never holds a key: read gives an empty optional, and write and remove report
// success without storing anything, so saving and loading run without a platform keyring.
class NoKeyStore : public CredentialStore {
  public:
    std::expected<std::optional<std::string>, std::string> read() override { return std::nullopt; }
    std::expected<void, std::string> write(const std::string&) override { return {}; }
    std::expected<void, std::string> remove() override { return {}; }
};

// Makes a fresh folder under the temp directory and points XDG_DATA_HOME at it for the whole
// process, so the settings file is written there; the destructor deletes the folder again.
struct TempData {
    TempData() {
        std::string pattern = (std::filesystem::temp_directory_path() / "murvik-bench.XXXXXX");
        // mkdtemp fills in the XXXXXX in place, so pattern holds the created folder's path
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~TempData() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

void BM_DecodeFile(benchmark::State& state) {
    // The decoded text is the file made from the defaults, so the parse covers a complete settings
    // file.
    const std::string text = settings_file_text(default_settings());
    for (auto _ : state)
        benchmark::DoNotOptimize(settings_from_json(std::string_view(text)));
}
BENCHMARK(BM_DecodeFile);

void BM_FileText(benchmark::State& state) {
    const Settings s = default_settings();
    for (auto _ : state)
        benchmark::DoNotOptimize(settings_file_text(s));
}
BENCHMARK(BM_FileText);

void BM_LoadSettings(benchmark::State& state) {
    TempData data;
    NoKeyStore store;
    // Writes the file once before timing, so every load reads an existing file.
    if (!save_settings_file(default_settings(), store)) std::abort();
    for (auto _ : state)
        benchmark::DoNotOptimize(load_settings(store));
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

void BM_SaveSettingsFile(benchmark::State& state) {
    TempData data;
    NoKeyStore store;
    Settings s = default_settings();
    for (auto _ : state) {
        // Cycles gpu_device through 0 to 3 (3 wraps to 0), so each save writes content that
        // differs from the previous one.
        s.gpu_device = (s.gpu_device + 1) % 4;
        if (!save_settings_file(s, store)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveSettingsFile)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace murvik

BENCHMARK_MAIN();
