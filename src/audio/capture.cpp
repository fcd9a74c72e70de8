/*
 * Opens the default microphone, starts a platform input stream in the device's own sample format,
 * and feeds each callback block into a shared float vector while a shared flag is up.
 * start_capture picks one of three typed callbacks by format. Each one goes through append_block,
 * which converts with sample_to_f32 inside the vector's `with` call and keeps frames interleaved.
 * On success the stream is wrapped in a DeviceCaptureStream and handed to store_stream. The caller
 * gets back the rate and channel count needed to read the samples later, and errors come back as
 * text naming the device where known.
 */
#include "audio/capture.hpp"

#include "util/format_text.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace murvik {
namespace {


constexpr std::string_view kNoDevice =
    "No input device found. Check microphone permissions and input device settings.";
constexpr std::string_view kUnknownDevice = "unknown input device";

template <typename T>
void append_block(const SharedFlag& recording, const SharedSamples& samples,
                  std::span<const T> block) {
    // A block seen with the flag up is appended whole.
    if (!recording->load()) return;
    // The whole block is converted and appended within this one `with` call.
    samples->with([&](std::vector<float>& out) {
        // For size 900, capacity 1000 and a block of 256, need is 1156 and the reserve below asks
        // for 2000, so the next few blocks append without reallocating.
        const std::size_t need = out.size() + block.size();
        // Grow geometrically ourselves: reserve() alone would allocate exactly `need`.
        if (out.capacity() < need) out.reserve(std::max(need, out.capacity() * 2));
        for (const T x : block)
            out.push_back(sample_to_f32(x));
    });
}

// Keeps the platform stream alive for as long as the dictation holds it.
class DeviceCaptureStream final : public CaptureStream {
  public:
    explicit DeviceCaptureStream(std::unique_ptr<InputStream> stream)
        : stream_(std::move(stream)) {}
    // drain forwards to the platform stream; destroying this wrapper destroys the stream it owns.
    void drain() override { stream_->drain(); }

  private:
    std::unique_ptr<InputStream> stream_;
};

} // namespace

void on_audio_data_i16(const SharedFlag& recording, const SharedSamples& samples,
                       std::span<const std::int16_t> block) {
    append_block(recording, samples, block);
}
void on_audio_data_u16(const SharedFlag& recording, const SharedSamples& samples,
                       std::span<const std::uint16_t> block) {
    append_block(recording, samples, block);
}
void on_audio_data_f32(const SharedFlag& recording, const SharedSamples& samples,
                       std::span<const float> block) {
    append_block(recording, samples, block);
}

void on_audio_stream_error(const std::string& description) {
    std::fprintf(stderr, "[murvik] audio stream error: %s\n", description.c_str());
}

std::expected<CaptureFormat, std::string>
start_capture(AudioHost& host, const SharedFlag& recording, const SharedSamples& samples,
              const std::function<void(CaptureStreamPtr)>& store_stream) {
    // With no default device the error is the fixed advice text; a device without a name appears
    // as "unknown input device" in the later messages.
    std::unique_ptr<InputDevice> device = host.default_input_device();
    if (!device) return std::unexpected(std::string(kNoDevice));
    const std::string name = device->name().value_or(std::string(kUnknownDevice));

    auto config = device->default_input_config();
    if (!config)
        return std::unexpected(format_text("Failed to get input config for {}: {}", name, config.error()));
    // Taken from the same config the stream is built with, so the returned rate and channel count
    // describe the interleaved data that will arrive.
    const CaptureFormat format{config->sample_rate, config->channels};

    // Each callback holds its own references to the flag and the array, nothing else.
    std::expected<std::unique_ptr<InputStream>, std::string> stream;
    // Each case builds a stream typed to the device's format. The lambda copies both shared
    // pointers, so the flag and the vector stay alive for as long as the stream can call back.
    switch (config->format) {
    case SampleFormat::I16:
        stream =
            device->build_input_stream(*config,
                                       std::function<void(std::span<const std::int16_t>)>(
                                           [recording, samples](std::span<const std::int16_t> b) {
                                               on_audio_data_i16(recording, samples, b);
                                           }),
                                       on_audio_stream_error);
        if (!stream)
            return std::unexpected(format_text("Failed to build i16 input stream: {}", stream.error()));
        break;
    case SampleFormat::U16:
        stream =
            device->build_input_stream(*config,
                                       std::function<void(std::span<const std::uint16_t>)>(
                                           [recording, samples](std::span<const std::uint16_t> b) {
                                               on_audio_data_u16(recording, samples, b);
                                           }),
                                       on_audio_stream_error);
        if (!stream)
            return std::unexpected(format_text("Failed to build u16 input stream: {}", stream.error()));
        break;
    case SampleFormat::F32:
        stream = device->build_input_stream(*config,
                                            std::function<void(std::span<const float>)>(
                                                [recording, samples](std::span<const float> b) {
                                                    on_audio_data_f32(recording, samples, b);
                                                }),
                                            on_audio_stream_error);
        if (!stream)
            return std::unexpected(format_text("Failed to build f32 input stream: {}", stream.error()));
        break;
    // Formats other than i16, u16 and f32 are refused before any stream exists.
    default:
        return std::unexpected(format_text("Unsupported sample format from {}: {}", name,
                                    sample_format_name(config->format)));
    }

    // A stream that fails to play is destroyed when `stream` leaves scope on this return;
    // store_stream is reached only after play succeeded.
    if (auto played = (*stream)->play(); !played)
        return std::unexpected(
            format_text("Failed to start audio stream for {}: {}", name, played.error()));

    // Ownership passes to store_stream, so the caller decides how long the capture lives.
    store_stream(std::make_unique<DeviceCaptureStream>(std::move(*stream)));
    return format;
}

} // namespace murvik
