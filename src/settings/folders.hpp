#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace murvik {

// Both are looked up and created (mode 0700) on every call; nothing is cached.
std::expected<std::filesystem::path, std::string> app_data_dir();
std::expected<std::filesystem::path, std::string> models_dir();

// The user's Documents folder (not created here).
std::filesystem::path documents_dir();

} // namespace murvik
