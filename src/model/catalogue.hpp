#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace murvik {

struct ModelInfo {
    std::string name;
    std::string display_name;
    std::string filename;
    std::string url;
    std::uint64_t size_mb;
};

// The four known models, in catalogue order.
std::span<const ModelInfo> model_catalogue();

// The entry named exactly `name`, or "Unknown model: {}".
std::expected<const ModelInfo*, std::string> find_model(const std::string& name);

// The model file's path when something exists there, none when not; lookup and
// models-folder errors pass through.
std::expected<std::optional<std::filesystem::path>, std::string>
model_path_if_downloaded(const std::string& name);

bool is_model_downloaded(const std::string& name);

nlohmann::ordered_json to_json(const ModelInfo& info);

} // namespace murvik
