// Format conversion, the data callback and start_capture's error paths against a scripted
// audio host (the real sound server cannot fail on demand).
#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace murvik {
namespace {

// The expectations pin each integer mapping: signed samples are divided by 32768, and unsigned
// samples are first shifted down by 32768. For example, uint16 1 becomes 1 − 32768 = −32767, which
// gives −32767/32768. Every expected value is exactly representable as a float, so exact equality
// is used.
TEST(CaptureConvert, SixteenBitAndFloatSamples) {
    struct Case {
        float got;
        float want;
    };
    const Case cases[] = {
        {sample_to_f32(std::int16_t{-32768}), -1.0f},
        {sample_to_f32(std::int16_t{0}), 0.0f},
        {sample_to_f32(std::int16_t{32767}), 32767.0f / 32768.0f},
        {sample_to_f32(std::int16_t{-1}), -1.0f / 32768.0f},
        {sample_to_f32(std::uint16_t{0}), -1.0f},
        {sample_to_f32(std::uint16_t{32768}), 0.0f},
        {sample_to_f32(std::uint16_t{65535}), 32767.0f / 32768.0f},
        {sample_to_f32(std::uint16_t{1}), -32767.0f / 32768.0f},
        // Float input is neither clamped nor scaled.
        {sample_to_f32(1.5f), 1.5f},
        {sample_to_f32(-3.25f), -3.25f},
        {sample_to_f32(1e-30f), 1e-30f},
    };
    // The case index is streamed into each failure message, so a failing entry can be found in the
    // table.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    // NaN is checked on its own because NaN never compares equal to itself, so it cannot go
    // through the equality table.
    EXPECT_TRUE(std::isnan(sample_to_f32(std::numeric_limits<float>::quiet_NaN())));
}

TEST(CaptureCallback, AppendsOnlyWhileRecordingAndKeepsOrder) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto samples = std::make_shared<Locked<std::vector<float>>>();
    // These are three interleaved stereo frames. At the 32768 scale, 16384 maps to 0.5 and −16384
    // maps to −0.5.
    const std::int16_t stereo[] = {-32768, 16384, 0, -16384, 32767, 1};

    // The flag starts down, so this whole block must leave the array untouched.
    on_audio_data_i16(flag, samples, stereo);
    EXPECT_TRUE(samples->get().empty()) << "a block with the flag down must be dropped";

    flag->store(true);
    on_audio_data_i16(flag, samples, stereo);
    // Blocks of different sample types go into the same array, one after another, in call order.
    const std::uint16_t u[] = {0, 65535};
    on_audio_data_u16(flag, samples, u);
    const float f[] = {0.25f, -2.0f};
    on_audio_data_f32(flag, samples, f);

    // This is the i16 block converted, then uint16 0 → −1 and 65535 → 32767/32768, then the float
    // block as given.
    const std::vector<float> want = {
        -1.0f, 0.5f, 0.0f, -0.5f, 32767.0f / 32768.0f, 1.0f / 32768.0f, -1.0f, 32767.0f / 32768.0f,
        0.25f, -2.0f};
    EXPECT_EQ(samples->get(), want);

    // After the flag is lowered again, the float block must be dropped, so the size stays at the
    // ten samples above.
    flag->store(false);
    on_audio_data_f32(flag, samples, f);
    EXPECT_EQ(samples->get().size(), want.size());
}

// The test appends 1000 blocks of 100 samples and counts how often the capacity changes.
TEST(CaptureCallback, GrowsGeometrically) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto samples = std::make_shared<Locked<std::vector<float>>>();
    const std::vector<float> block(100, 0.5f);
    std::size_t reallocations = 0;
    std::size_t capacity = 0;
    for (int i = 0; i < 1000; ++i) {
        on_audio_data_f32(flag, samples, block);
        // The capacity is read through `with`, which passes the vector to the lambda.
        const std::size_t now = samples->with([](auto& v) { return v.capacity(); });
        // If capacity roughly doubles, going from 100 to 100,000 samples takes about log2(1000) ≈
        // 10 changes, which is under the bound of 20.
        if (now != capacity) ++reallocations;
        capacity = now;
    }
    EXPECT_EQ(samples->get().size(), 100'000u);
    // Exact-fit growth would reallocate on every one of the 1000 blocks.
    EXPECT_LT(reallocations, 20u);
}

// A scripted device: each step can fail with a description.
struct Script {
    bool has_device = true;
    std::optional<std::string> name = "Desk Mic";
    std::optional<std::string> config_error;
    InputConfig config{2, 44100, SampleFormat::I16};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    // The fakes' constructors increment these counters and their destructors decrement them, so
    // zero means every created object has been destroyed.
    int streams_alive = 0;
    int devices_alive = 0;
    // This is filled only by a successful `build_input_stream`, so the test can later feed blocks
    // to the callback as the platform would.
    std::optional<DataCallback> callback;
};

class FakeStream final : public InputStream {
  public:
    explicit FakeStream(Script& s) : s_(s) { ++s_.streams_alive; }
    ~FakeStream() override { --s_.streams_alive; }
    // When `play_error` is set, `play` returns it, which sends `start_capture` down its
    // start-failure path.
    std::expected<void, std::string> play() override {
        if (s_.play_error) return std::unexpected(*s_.play_error);
        return {};
    }

  private:
    Script& s_;
};

class FakeDevice final : public InputDevice {
  public:
    explicit FakeDevice(Script& s) : s_(s) { ++s_.devices_alive; }
    ~FakeDevice() override { --s_.devices_alive; }
    // An empty name makes the expected messages say "unknown input device" instead of a device
    // name.
    std::optional<std::string> name() override { return s_.name; }
    std::expected<InputConfig, std::string> default_input_config() override {
        if (s_.config_error) return std::unexpected(*s_.config_error);
        return s_.config;
    }
    std::expected<std::unique_ptr<InputStream>, std::string>
    build_input_stream(const InputConfig&, DataCallback data, ErrorCallback) override {
        // The build error is checked before the callback is stored, so a failed build leaves
        // `callback` empty and creates no stream.
        if (s_.build_error) return std::unexpected(*s_.build_error);
        s_.callback = std::move(data);
        return std::make_unique<FakeStream>(s_);
    }

  private:
    Script& s_;
};

class FakeHost final : public AudioHost {
  public:
    explicit FakeHost(Script& s) : s_(s) {}
    std::unique_ptr<InputDevice> default_input_device() override {
        // A null device is the path behind the "No input device found" message.
        if (!s_.has_device) return nullptr;
        return std::make_unique<FakeDevice>(s_);
    }

  private:
    Script& s_;
};

// Each case injects one failure. It then checks the exact message, that the store callback never
// ran, and that every fake device and stream was destroyed.
TEST(StartCapture, FailuresReleaseEverythingAndStoreNothing) {
    struct Case {
        const char* what;
        // A plain function pointer works here because the setup lambdas capture nothing and so
        // convert to one.
        void (*setup)(Script&);
        std::string want;
    };
    const Case cases[] = {
        {"no device", [](Script& s) { s.has_device = false; },
         "No input device found. Check microphone permissions and input device settings."},
        {"config", [](Script& s) { s.config_error = "device unplugged"; },
         "Failed to get input config for Desk Mic: device unplugged"},
        {"config, no name",
         [](Script& s) {
             // With no name and a config error, the expected message uses the "unknown input
             // device" wording.
             s.name.reset();
             s.config_error = "busy";
         },
         "Failed to get input config for unknown input device: busy"},
        {"i32", [](Script& s) { s.config.format = SampleFormat::I32; },
         "Unsupported sample format from Desk Mic: I32"},
        {"u8", [](Script& s) { s.config.format = SampleFormat::U8; },
         "Unsupported sample format from Desk Mic: U8"},
        {"build i16", [](Script& s) { s.build_error = "no memory"; },
         "Failed to build i16 input stream: no memory"},
        {"build u16",
         [](Script& s) {
             // The format is set before the build error so that the message names the stream type
             // picked for U16.
             s.config.format = SampleFormat::U16;
             s.build_error = "bad rate";
         },
         "Failed to build u16 input stream: bad rate"},
        {"build f32",
         [](Script& s) {
             s.config.format = SampleFormat::F32;
             s.build_error = "bad channels";
         },
         "Failed to build f32 input stream: bad channels"},
        {"start, no name",
         [](Script& s) {
             // This failure comes after a stream was built, so the stream must still be destroyed.
             s.name.reset();
             s.play_error = "Access denied";
         },
         "Failed to start audio stream for unknown input device: Access denied"},
    };
    for (const auto& c : cases) {
        // A fresh `Script` for each case keeps the counters and the stored callback from carrying
        // over between cases.
        Script script;
        c.setup(script);
        FakeHost host(script);
        auto flag = std::make_shared<std::atomic<bool>>(true);
        auto samples = std::make_shared<Locked<std::vector<float>>>();
        int stored = 0;
        // `stored` counts calls to the store callback. On every failure it must stay 0.
        auto got = start_capture(host, flag, samples, [&](CaptureStreamPtr) { ++stored; });
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what;
        EXPECT_EQ(stored, 0) << c.what;
        EXPECT_EQ(script.streams_alive, 0) << c.what;
        EXPECT_EQ(script.devices_alive, 0) << c.what;
    }
}

// The success path is checked once for each supported sample format.
TEST(StartCapture, StereoDeviceStoresStreamWhoseCallbackFeedsTheArray) {
    for (const auto format : {SampleFormat::I16, SampleFormat::U16, SampleFormat::F32}) {
        Script script;
        script.config.format = format;
        FakeHost host(script);
        auto flag = std::make_shared<std::atomic<bool>>(true);
        auto samples = std::make_shared<Locked<std::vector<float>>>();
        CaptureStreamPtr slot;
        auto got =
            start_capture(host, flag, samples, [&](CaptureStreamPtr s) { slot = std::move(s); });
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->sample_rate, 44100u);
        EXPECT_EQ(got->channels, 2u);
        ASSERT_TRUE(slot);
        EXPECT_EQ(script.streams_alive, 1);
        // The stream stays alive (one left) while the device handle has already been destroyed.
        EXPECT_EQ(script.devices_alive, 0) << "the device handle is released after the start";

        // Left full scale negative, right silent, as the matching sample type.
        ASSERT_TRUE(script.callback);
        // The generic lambda deduces `T` from whichever `std::function` alternative the variant
        // holds. This way the block is built in the format the stream was built for.
        std::visit(
            [&]<typename T>(const std::function<void(std::span<const T>)>& fn) {
                // The block is chosen per type so that all three convert to {−1, 0, −1, 0}: int16
                // −32768 → −1, uint16 0 → −1, uint16 32768 → 0, and floats pass through unchanged.
                std::vector<T> block;
                if constexpr (std::is_same_v<T, std::int16_t>)
                    block = {-32768, 0, -32768, 0};
                else if constexpr (std::is_same_v<T, std::uint16_t>)
                    block = {0, 32768, 0, 32768};
                else
                    block = {-1.0f, 0.0f, -1.0f, 0.0f};
                fn(block);
            },
            *script.callback);
        EXPECT_EQ(samples->get(), (std::vector<float>{-1.0f, 0.0f, -1.0f, 0.0f}))
            << sample_format_name(format);

        // Destroying the stored stream must destroy the `FakeStream` and bring its counter back to
        // 0.
        slot.reset();
        EXPECT_EQ(script.streams_alive, 0)
            << "releasing the slot's stream releases the platform stream";
    }
}

TEST(CaptureError, WritesOneLine) {
    // gtest's internal stderr capture collects everything written between this call and
    // `GetCapturedStderr`.
    testing::internal::CaptureStderr();
    on_audio_stream_error("Connection terminated");
    // The output must be exactly one line: the prefix, the message and a single newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[murvik] audio stream error: Connection terminated\n");
}

} // namespace
} // namespace murvik
