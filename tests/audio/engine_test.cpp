// The speech engine on the CPU with a generated tiny model and espeak-ng speech.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <future>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ggml.h>
#include <gtest/gtest.h>

#include "../model/model_patch.hpp"

#include "audio/transcribe.hpp"
#include "audio/whisper_engine.hpp"
#include "engine_fixtures.hpp"
#include "util/unicode.hpp"

namespace murvik {
namespace {

using test::CaptureFd;
using namespace test;
using test::fixture;
using test::read_f32;
using test::tiny_model;

// Every refusal starts with this prefix, followed by the path, ": " and the reason.
constexpr std::string_view kInvalidFile = "Failed to load whisper model: Invalid model file ";

// A fresh directory under the system temp folder, removed with its contents when the object goes
// out of scope. Removal errors are ignored.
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

// A failed load is recorded as a non-fatal EXPECT and returns nullptr, so each caller stops with
// ASSERT_NE on the result.
ModelHandle load_tiny() {
    auto model = create_whisper_context(tiny_model(), false, 0);
    EXPECT_TRUE(model.has_value()) << model.error();
    return model ? *model : nullptr;
}

TEST(EngineLoad, GeneratedModelOnCpuWritesNothing) {
    CaptureFd out(1);
    CaptureFd err(2);
    auto model = create_whisper_context(tiny_model(), false, 0);
    // The captures are read before any ASSERT, because text() restores the descriptors and a
    // failure message then reaches the real output.
    const std::string printed = out.text();
    const std::string complained = err.text();
    ASSERT_TRUE(model.has_value()) << model.error();
    // The handle must hold a WhisperContext whose underlying engine context is non-null.
    auto* context = dynamic_cast<WhisperContext*>(model->get());
    ASSERT_NE(context, nullptr);
    EXPECT_NE(context->get(), nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(complained, "");
}

// Files that are no whole model are refused before the engine reads them, each with why.
TEST(EngineLoad, BadFilesAreRefusedWithTheReason) {
    TempDir dir;
    const std::string model = read_bytes(tiny_model());
    const auto truncated = dir.path() / "truncated.bin";
    // The first half of the tiny model cuts the file inside its tensor data.
    write_bytes(truncated, std::string_view(model).substr(0, model.size() / 2));
    const auto empty = dir.path() / "empty.bin";
    write_bytes(empty, "");

    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    const Case cases[] = {
        {truncated, "the model ends inside tensor "},
        {fixture("speech.wav"), "not a ggml Whisper model"}, // a foreign file
        {empty, "not a ggml Whisper model"},
        {dir.path() / "missing.bin", "cannot open it: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto model = create_whisper_context(c.path, false, 0);
        ASSERT_FALSE(model.has_value());
        // starts_with is used because the truncated case's message goes on to name the tensor it
        // ended in.
        EXPECT_TRUE(model.error().starts_with(std::string(kInvalidFile) + c.path.string() + ": " +
                                              c.reason))
            << model.error();
    }
}

// The damage that ended the program at every start: an abort inside ggml (file type 99), a
// read far past the mel filters' buffer (2^30 bins), an allocation of 1.5 million tensors
// (100000 layers), and a FIFO that held the loading thread for good. Each is refused here,
// on the GPU path as well, and nothing of the engine runs.
TEST(EngineLoad, DamagedModelsAreRefusedAndTheProcessStays) {
    TempDir dir;
    // The micro model is patched at the fixed offsets kFtype, kFilterBins and kAudioLayers;
    // damaged() writes a copy with one value replaced.
    const std::string model = read_bytes(micro_model());
    auto damaged = [&](const char* name, std::size_t at, std::int64_t value) {
        const auto path = dir.path() / name;
        write_bytes(path, patched(model, at, value));
        return path;
    };
    const auto fifo = dir.path() / "fifo.bin";
    // Opening a FIFO for reading blocks until a writer appears, so a loader that opens it without
    // checking would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    const Case cases[] = {
        {damaged("ftype.bin", kFtype, 99), "its file type 99 is not one the engine can load"},
        {damaged("nfft.bin", kFilterBins, 1 << 30),
         "its mel filters are 80 x 1073741824, where the engine needs 80 x 201"},
        {damaged("layers.bin", kAudioLayers, 100000),
         "its audio layer count 100000 is outside what the engine accepts (1 to 64)"},
        {fifo, "it is not a regular file"},
    };
    // Each case runs on both the CPU and the GPU path, since the GPU load takes its own route into
    // the loader.
    for (bool gpu : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.string() + (gpu ? " (GPU)" : ""));
            // Standard error is captured per case; any "whisper" text in it would mean the engine
            // itself ran.
            CaptureFd err(2);
            // The load runs asynchronously with a 30 s limit, so a hang fails this case instead of
            // stalling the whole run.
            auto load = std::async(std::launch::async,
                                   [&] { return create_whisper_context(c.path, gpu, 0); });
            if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                // A non-blocking writer releases a reader stuck in open(). Without it, the
                // future's destructor would wait for the async load forever once FAIL() returns.
                int w = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK); // let a stuck open go
                if (w >= 0) ::close(w);
                FAIL() << "the load did not return";
            }
            auto loaded = load.get();
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error(), std::string(kInvalidFile) + c.path.string() + ": " + c.reason);
            EXPECT_EQ(err.text().find("whisper"), std::string::npos) << "the engine ran";
        }
    }
    // The same load function still loads a whole model afterwards.
    auto good = create_whisper_context(micro_model(), false, 0);
    EXPECT_TRUE(good.has_value()) << good.error();
}

TEST(EngineLoad, NonUtf8PathIsRefusedBeforeTheEngine) {
    // The bytes 0xff and 0xfe are not valid UTF-8, so the path is refused before any file access.
    auto model = create_whisper_context(std::filesystem::path("/tmp/model-\xff\xfe.bin"), false, 0);
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error(), "Invalid model path (non-UTF-8)");
}

TEST(EngineLoad, ContextLivesUntilItsLastHolderLetsGo) {
    ModelHandle model = load_tiny();
    ASSERT_NE(model, nullptr);
    std::weak_ptr<SpeechModel> watch = model;
    // This copy stands for a holder such as a running transcription. The context must outlive the
    // reset of `model` and go only when this copy lets go.
    ModelHandle transcription_copy = model;
    model.reset();
    EXPECT_FALSE(watch.expired());
    transcription_copy.reset();
    EXPECT_TRUE(watch.expired());
}

// ggml's abort path would start gdb (installed on this machine) on the process to print a
// backtrace; with the engine's logging installed it prints its message and aborts.
TEST(EngineAbort, PrintsTheMessageWithoutStartingADebugger) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child process takes the abort, so the test process survives it.
    if (pid == 0) {
        ::dup2(fds[1], 1); // a debugger's backtrace goes to standard output
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        install_engine_logging();
        (void)ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(99)); // asserts
        // This is reached only if the assert did not abort, and then WIFSIGNALED below fails.
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // The loop ends at EOF once the child exits, which needs the parent to have closed its own
    // write end first.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_TRUE(out.ends_with(": GGML_ASSERT(wtype != GGML_TYPE_COUNT) failed\n")) << out;
    // A single line means the message was printed with no debugger backtrace after it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// Output must be valid UTF-8 with no leading or trailing white space.
void expect_clean_text(const std::string& text) {
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(trim_white_space(text), text);
}

TEST(Transcribe, SpeechAt48kStereoEndToEnd) {
    ModelHandle model = load_tiny();
    ASSERT_NE(model, nullptr);
    const auto samples = read_f32(fixture("speech-48k-stereo.f32"));
    // More than 96000 values is over one second of 48 kHz stereo.
    ASSERT_GT(samples.size(), 48000u * 2);

    auto text = transcribe_samples(model, samples, 48000, 2, std::nullopt, std::nullopt);
    ASSERT_TRUE(text.has_value()) << text.error();
    expect_clean_text(*text);
    EXPECT_FALSE(text->empty());

    // One state per call: the same context serves the next run, here with a forced
    // language, an initial prompt and audio already at 16 kHz mono.
    const auto mono = read_f32(fixture("speech-16k-mono.f32"));
    // The same context is reused with a forced language, a prompt and 16 kHz mono input that needs
    // no resampling.
    auto again = transcribe_samples(model, mono, 16000, 1, std::string("tr"),
                                    std::string("Code: function, variable, class."));
    ASSERT_TRUE(again.has_value()) << again.error();
    expect_clean_text(*again);
}

TEST(Transcribe, FailuresBeforeAnyDecoding) {
    ModelHandle model = load_tiny();
    ASSERT_NE(model, nullptr);
    // Four values at two channels are two stereo frames, less than one step at 48 kHz, so they
    // fail like an empty recording.
    const std::vector<float> two_frames = {0.1f, 0.1f, 0.2f, 0.2f};
    // One second of silence at 16 kHz is long enough to get past the audio check to the language
    // and state checks.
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
    // The case with a null model and no audio gets "No audio data recorded", so the audio check
    // comes before any use of the model.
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

// Segments are joined as bytes and decoded once, so a character split across two segments
// survives. An invalid byte becomes U+FFFD, and the result is trimmed, including the ideographic
// space U+3000.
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
