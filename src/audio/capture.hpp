#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/capture_stream.hpp"
#include "platform/audio_input.hpp"
#include "util/locked.hpp"

namespace murvik {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedSamples = std::shared_ptr<Locked<std::vector<float>>>;

// What a started capture delivers.
struct CaptureFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

inline float sample_to_f32(std::int16_t x) {
    return static_cast<float>(x) * 0x1p-15f;
}
inline float sample_to_f32(std::uint16_t x) {
    return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * 0x1p-15f;
}
inline float sample_to_f32(float x) {
    return x;
}

// Data callbacks: append one block, converted and still interleaved, while the flag is up.
void on_audio_data_i16(const SharedFlag& recording, const SharedSamples& samples,
                       std::span<const std::int16_t> block);
void on_audio_data_u16(const SharedFlag& recording, const SharedSamples& samples,
                       std::span<const std::uint16_t> block);
void on_audio_data_f32(const SharedFlag& recording, const SharedSamples& samples,
                       std::span<const float> block);
// Error callback of every stream: one line on standard error, nothing else.
void on_audio_stream_error(const std::string& description);

// Opens the default input device in its default format, starts a stream feeding `samples`
// while `recording` is up and hands it to `store_stream`. Anything obtained is released
// again on failure.
std::expected<CaptureFormat, std::string>
start_capture(AudioHost& host, const SharedFlag& recording, const SharedSamples& samples,
              const std::function<void(CaptureStreamPtr)>& store_stream);

} // namespace murvik
