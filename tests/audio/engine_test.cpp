// The speech engine on the CPU with a generated tiny model and espeak-ng speech.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "audio/transcribe.hpp"
#include "audio/whisper_engine.hpp"
#include "engine_fixtures.hpp"
#include "util/unicode.hpp"

namespace murvik {
namespace {

using test::CaptureFd;
using test::fixture;
using test::read_f32;
using test::tiny_model;

constexpr std::string_view kLoadFailed =
    "Failed to load whisper model: Failed to create a new whisper context.";

class TempDir {
  public:
    TempDir() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "murvik-engine-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

ModelHandle load_tiny() {
    auto model = create_whisper_context(tiny_model(), false, 0);
    EXPECT_TRUE(model.has_value()) << model.error();
    return model ? *model : nullptr;
}

TEST(EngineLoad, GeneratedModelOnCpuWritesNothing) {
    CaptureFd out(1);
    CaptureFd err(2);
    auto model = create_whisper_context(tiny_model(), false, 0);
    const std::string printed = out.text();
    const std::string complained = err.text();
    ASSERT_TRUE(model.has_value()) << model.error();
    auto* context = dynamic_cast<WhisperContext*>(model->get());
    ASSERT_NE(context, nullptr);
    EXPECT_NE(context->get(), nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(complained, "");
}

TEST(EngineLoad, BadFilesFailWithTheEngineReason) {
    TempDir dir;
    const auto truncated = dir.path() / "truncated.bin";
    {
        std::ifstream in(tiny_model(), std::ios::binary);
        std::string head(std::filesystem::file_size(tiny_model()) / 2, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(truncated, std::ios::binary) << head;
    }
    const auto empty = dir.path() / "empty.bin";
    std::ofstream(empty, std::ios::binary).flush();

    const std::filesystem::path cases[] = {
        truncated,
        fixture("speech.wav"), // a foreign file
        empty,
        dir.path() / "missing.bin",
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path.string());
        auto model = create_whisper_context(path, false, 0);
        ASSERT_FALSE(model.has_value());
        EXPECT_EQ(model.error(), kLoadFailed);
    }
}

TEST(EngineLoad, NonUtf8PathIsRefusedBeforeTheEngine) {
    auto model = create_whisper_context(std::filesystem::path("/tmp/model-\xff\xfe.bin"), false, 0);
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error(), "Invalid model path (non-UTF-8)");
}

TEST(EngineLoad, ContextLivesUntilItsLastHolderLetsGo) {
    ModelHandle model = load_tiny();
    ASSERT_NE(model, nullptr);
    std::weak_ptr<SpeechModel> watch = model;
    ModelHandle transcription_copy = model;
    model.reset();
    EXPECT_FALSE(watch.expired());
    transcription_copy.reset();
    EXPECT_TRUE(watch.expired());
}

void expect_clean_text(const std::string& text) {
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(trim_white_space(text), text);
}

TEST(Transcribe, SpeechAt48kStereoEndToEnd) {
    ModelHandle model = load_tiny();
    ASSERT_NE(model, nullptr);
    const auto samples = read_f32(fixture("speech-48k-stereo.f32"));
    ASSERT_GT(samples.size(), 48000u * 2);

    auto text = transcribe_samples(model, samples, 48000, 2, std::nullopt, std::nullopt);
    ASSERT_TRUE(text.has_value()) << text.error();
    expect_clean_text(*text);
    EXPECT_FALSE(text->empty());

    // One state per call: the same context serves the next run, here with a forced
    // language, an initial prompt and audio already at 16 kHz mono.
    const auto mono = read_f32(fixture("speech-16k-mono.f32"));
    auto again = transcribe_samples(model, mono, 16000, 1, std::string("tr"),
                                    std::string("Code: function, variable, class."));
    ASSERT_TRUE(again.has_value()) << again.error();
    expect_clean_text(*again);
}

TEST(Transcribe, FailuresBeforeAnyDecoding) {
    ModelHandle model = load_tiny();
    ASSERT_NE(model, nullptr);
    const std::vector<float> two_frames = {0.1f, 0.1f, 0.2f, 0.2f};
    const std::vector<float> second(16000, 0.0f);
    struct Case {
        const char* what;
        ModelHandle model;
        std::vector<float> samples;
        std::uint32_t rate;
        std::uint16_t channels;
        std::optional<std::string> language;
        std::string error;
    };
    const Case cases[] = {
        {"empty recording", model, {}, 48000, 1, std::nullopt, "No audio data recorded"},
        {"empty, even without a model",
         nullptr,
         {},
         16000,
         1,
         std::nullopt,
         "No audio data recorded"},
        {"shorter than one step at 48 kHz", model, two_frames, 48000, 2, std::nullopt,
         "No audio data recorded"},
        {"unknown language code", model, second, 16000, 1, std::string("xx"),
         "Transcription failed: unknown language code 'xx'"},
        {"zero byte in the language", model, second, 16000, 1, std::string("e\0n", 3),
         "Transcription failed: the language code and the prompt must not contain a zero byte"},
        {"no context", nullptr, second, 16000, 1, std::nullopt,
         "Failed to create whisper state: Failed to create a new whisper context."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto text =
            transcribe_samples(c.model, c.samples, c.rate, c.channels, c.language, std::nullopt);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), c.error);
    }
}

TEST(Transcribe, SegmentTextsAreJoinedThenDecodedOnce) {
    struct Case {
        std::vector<std::string_view> segments;
        std::string text;
    };
    const Case cases[] = {
        {{" One sentence.", " Another one."}, "One sentence. Another one."},
        // "é" split across two segments stays one character.
        {{" caf\xc3", "\xa9 ok "}, "caf\xc3\xa9 ok"},
        {{" bad \xff byte"}, "bad \xef\xbf\xbd byte"},
        {{"  ", "\u3000"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of_segments(c.segments), c.text);
    }
}

} // namespace
} // namespace murvik
