#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/speech_model.hpp"

namespace murvik {

// Turns one finished recording (interleaved float frames at the device's rate) into the
// trimmed text of all its segments. `language` none lets the engine detect it; a
// prompt steers the vocabulary of the dictation mode. Blocks for the whole run.
std::expected<std::string, std::string>
transcribe_samples(const ModelHandle& model, std::span<const float> samples,
                   std::uint32_t sample_rate, std::uint16_t channels,
                   const std::optional<std::string>& language,
                   const std::optional<std::string>& initial_prompt);

// The reason text for a non-zero result of a full run.
std::string whisper_failure_reason(int result);

// The text of a run's segments: their bytes joined, decoded once (a character may be
// split across two segments) with U+FFFD for ill-formed bytes, and trimmed.
std::string text_of_segments(std::span<const std::string_view> segments);

} // namespace murvik
