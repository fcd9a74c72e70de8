#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace murvik {

// Sample formats as the audio layer names them in messages.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64, ALaw, ULaw };

std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// One block of interleaved samples of the stream's type, on the capture thread.
using DataCallback = std::variant<std::function<void(std::span<const std::int16_t>)>,
                                  std::function<void(std::span<const std::uint16_t>)>,
                                  std::function<void(std::span<const float>)>>;
// A stream error's description, on the capture thread.
using ErrorCallback = std::function<void(const std::string&)>;

// A built capture stream. Destroying it stops the capture and returns only once its capture
// thread has ended; no callback of the stream runs afterwards.
class InputStream {
  public:
    virtual ~InputStream() = default;
    virtual std::expected<void, std::string> play() = 0;
    // Returns once every block the device captured before the call has reached the data
    // callback, as far as the sound server answers in time; blocks still held by the server
    // or the device would otherwise be lost with the stream.
    virtual void drain() {}
};

class InputDevice {
  public:
    virtual ~InputDevice() = default;
    // The device's human-readable name, when the audio layer knows it.
    virtual std::optional<std::string> name() = 0;
    virtual std::expected<InputConfig, std::string> default_input_config() = 0;
    // The callback's sample type must match config.format.
    virtual std::expected<std::unique_ptr<InputStream>, std::string>
    build_input_stream(const InputConfig& config, DataCallback data, ErrorCallback error) = 0;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    // The default input device, or nullptr when there is none (or no sound server).
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The desktop's sound server, made on first use; every capture goes through it.
AudioHost& system_audio_host();

} // namespace murvik
