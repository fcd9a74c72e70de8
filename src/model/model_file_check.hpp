#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace murvik {

// Whether the file is a whole ggml Whisper model: the magic, the hyper-parameters, the
// mel filters, the vocabulary, then tensor records up to the very end of the file, each
// with all of its data. The engine's own loader does not notice a file cut inside its
// last tensor. Answers why not, in words.
std::expected<void, std::string> check_whisper_model_file(const std::filesystem::path& path);

} // namespace murvik
