#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "audio/speech_model.hpp"

namespace murvik {

// The program's one way to load a model: create_whisper_context, and in the test build
// first the hold of MURVIK_TEST_MODEL_LOAD_GATE (read once): while the file it names
// exists, every load waits before it starts, so that tests can see what the program does
// while a load is under way.
std::expected<ModelHandle, std::string> load_speech_model(const std::filesystem::path& path,
                                                          bool gpu_enabled,
                                                          std::int32_t gpu_device);

} // namespace murvik
