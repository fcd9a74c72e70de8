/*
 * Holds a fixed list of four downloadable speech models and answers lookups against it. find_model
 * searches the list by name. model_path_if_downloaded joins a found entry's file name to the
 * models folder and checks that the file is there, and is_model_downloaded reduces that to yes or
 * no. In test builds an environment variable can replace every download address with a local base.
 */
#include "model/catalogue.hpp"

#include <array>
#include <cstdlib>
#include <system_error>

#include "settings/folders.hpp"
#include "util/forward_error.hpp"

namespace murvik {

namespace {

// Base of each download address; string-literal concatenation joins it to each file name at
// compile time, and the macro is removed after the table.
#define MURVIK_MODEL_REPO "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"

// Each entry is name, display name, file name, address and size in megabytes; find_model matches
// the first field.
const std::array<ModelInfo, 4> kCatalogue = {{
    {"base", "Base (148 MB) \u2014 Fast, good for testing", "ggml-base.bin",
     MURVIK_MODEL_REPO "ggml-base.bin", 148},
    {"small", "Small (488 MB) \u2014 Balanced", "ggml-small.bin",
     MURVIK_MODEL_REPO "ggml-small.bin", 488},
    {"large-v3-turbo-q5", "Large V3 Turbo Q5 (547 MB) \u2014 Best quality/size ratio",
     "ggml-large-v3-turbo-q5_0.bin", MURVIK_MODEL_REPO "ggml-large-v3-turbo-q5_0.bin", 547},
    {"large-v3-turbo", "Large V3 Turbo (1.6 GB) \u2014 Maximum accuracy", "ggml-large-v3-turbo.bin",
     MURVIK_MODEL_REPO "ggml-large-v3-turbo.bin", 1620},
}};

#undef MURVIK_MODEL_REPO

#ifdef MURVIK_TEST_BUILD
// Test build only: MURVIK_TEST_MODEL_BASE_URL, read once, replaces every download address
// by that base followed by the file name, so downloads can come from a local server.
const std::array<ModelInfo, 4>& catalogue() {
    static const std::array<ModelInfo, 4> entries = [] {
        auto copy = kCatalogue;
        if (const char* base = std::getenv("MURVIK_TEST_MODEL_BASE_URL"); base && *base) {
            // The base is joined to the file name directly, so it must end with its own "/" to
            // give the base followed by, for example, "ggml-base.bin".
            for (auto& info : copy)
                info.url = base + info.filename;
        }
        return copy;
    }();
    return entries;
}
#else
const std::array<ModelInfo, 4>& catalogue() {
    return kCatalogue;
}
#endif

} // namespace

std::span<const ModelInfo> model_catalogue() {
    return catalogue();
}

std::expected<const ModelInfo*, std::string> find_model(const std::string& name) {
    for (const auto& info : catalogue())
        if (info.name == name) return &info;
    return std::unexpected("Unknown model: " + name);
}

std::expected<std::optional<std::filesystem::path>, std::string>
model_path_if_downloaded(const std::string& name) {
    auto info = find_model(name);
    if (!info) return forward_error(info);
    auto dir = models_dir();
    if (!dir) return forward_error(dir);
    auto path = *dir / (*info)->filename;
    std::error_code ec;
    // status() follows links; any failure to read the metadata means "not downloaded".
    auto st = std::filesystem::status(path, ec);
    // A missing file, or any error reading its status, gives an empty optional; only an unknown
    // name or a failing models_dir gives an error.
    if (ec || !std::filesystem::exists(st)) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>{std::move(path)};
}

bool is_model_downloaded(const std::string& name) {
    auto path = model_path_if_downloaded(name);
    // Both a lookup error and an absent file count as false.
    return path && path->has_value();
}

nlohmann::ordered_json to_json(const ModelInfo& info) {
    nlohmann::ordered_json j;
    j["name"] = info.name;
    j["display_name"] = info.display_name;
    j["filename"] = info.filename;
    j["url"] = info.url;
    j["size_mb"] = info.size_mb;
    return j;
}

} // namespace murvik
