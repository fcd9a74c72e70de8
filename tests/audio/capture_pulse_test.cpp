// Capture from the real sound server of the test session: speech played into the null sink
// "spk" comes back through the default source "mic".
#include "audio/capture.hpp"
#include "platform/linux/pulse_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace murvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "murvik-capture-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void run(const std::string& cmd) {
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::vector<float> read_f32(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<float> out(fs::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 4));
    return out;
}

std::vector<float> channel(const std::vector<float>& interleaved, unsigned channels, unsigned c) {
    std::vector<float> out;
    for (std::size_t i = c; i < interleaved.size(); i += channels)
        out.push_back(interleaved[i]);
    return out;
}

std::vector<float> decimate(const std::vector<float>& x, std::size_t factor) {
    std::vector<float> out(x.size() / factor);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double sum = 0;
        for (std::size_t k = 0; k < factor; ++k)
            sum += x[i * factor + k];
        out[i] = static_cast<float>(sum / static_cast<double>(factor));
    }
    return out;
}

// Normalised correlation of `ref` against `sig` at one lag.
double correlation_at(const std::vector<float>& sig, const std::vector<float>& ref,
                      std::size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double a = sig[lag + i], b = ref[i];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The best normalised correlation of ref within sig: a coarse search on decimated signals,
// then every lag near the coarse peak at full rate.
double peak_correlation(const std::vector<float>& sig, const std::vector<float>& ref) {
    if (sig.size() < ref.size()) return 0.0;
    constexpr std::size_t kFactor = 8;
    const auto s8 = decimate(sig, kFactor), r8 = decimate(ref, kFactor);
    std::size_t coarse = 0;
    double best = -1;
    for (std::size_t lag = 0; lag + r8.size() <= s8.size(); ++lag) {
        const double c = correlation_at(s8, r8, lag);
        if (c > best) best = c, coarse = lag;
    }
    best = -1;
    const std::size_t centre = coarse * kFactor;
    const std::size_t from = centre > 2 * kFactor ? centre - 2 * kFactor : 0;
    for (std::size_t lag = from; lag <= centre + 2 * kFactor && lag + ref.size() <= sig.size();
         ++lag)
        best = std::max(best, correlation_at(sig, ref, lag));
    return best;
}

// A sound server of this test's own, with null sinks whose monitors have the formats a
// test needs; PULSE_SERVER points at it while the object lives.
class PrivateSoundServer {
  public:
    // sinks: the arguments of each module-null-sink; modules: further modules, with theirs.
    PrivateSoundServer(std::vector<std::string> sinks, const std::string& default_source,
                       std::vector<std::string> modules = {}) {
        ::mkdir((dir_.path / "rt").c_str(), 0700);
        ::mkdir((dir_.path / "home").c_str(), 0700);
        socket_ = (dir_.path / "native").string();
        std::vector<std::string> argv = {"env",
                                         "-u",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         "HOME=" + (dir_.path / "home").string(),
                                         "XDG_RUNTIME_DIR=" + (dir_.path / "rt").string(),
                                         "PULSE_RUNTIME_PATH=" + (dir_.path / "rt").string(),
                                         "pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--use-pid-file=no",
                                         "--log-target=file:" + (dir_.path / "log").string(),
                                         "--load=module-native-protocol-unix socket=" + socket_ +
                                             " auth-anonymous=1"};
        for (auto& sink : sinks)
            argv.push_back("--load=module-null-sink " + sink);
        for (auto& module : modules)
            argv.push_back("--load=" + module);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        const std::string pactl = "pactl -s unix:" + socket_;
        for (int i = 0; i < 100 && std::system((pactl + " info >/dev/null 2>&1").c_str()) != 0; ++i)
            std::this_thread::sleep_for(50ms);
        ready_ = std::system((pactl + " set-default-source " + default_source).c_str()) == 0;
        const char* old = std::getenv("PULSE_SERVER");
        if (old) saved_ = old;
        ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    }
    ~PrivateSoundServer() {
        if (saved_)
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
        kill();
    }
    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::optional<std::string> saved_;
};

// Collects what the process writes to standard error, from any thread, while it lives.
class StderrFile {
  public:
    StderrFile() {
        std::fflush(stderr);
        path_ = dir_.path / "stderr";
        const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        saved_ = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::string text() {
        std::fflush(stderr);
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    TempDir dir_;
    fs::path path_;
    int saved_ = -1;
};

struct Capture {
    SharedFlag recording = std::make_shared<std::atomic<bool>>(true);
    SharedSamples samples = std::make_shared<Locked<std::vector<float>>>();
    CaptureStreamPtr stream;
    std::unique_ptr<AudioHost> host = make_pulse_audio_host();

    std::expected<CaptureFormat, std::string> start() {
        return start_capture(*host, recording, samples,
                             [this](CaptureStreamPtr s) { stream = std::move(s); });
    }
    // As a dictation's stop: what the server still holds comes in, then the stream goes.
    void stop() {
        stream->drain();
        stream.reset();
    }
    std::size_t size() { return samples->with([](const std::vector<float>& v) { return v.size(); }); }
};

// A raw file of float32 samples.
void write_f32(const fs::path& file, std::initializer_list<const std::vector<float>*> parts) {
    std::ofstream out(file, std::ios::binary);
    for (const std::vector<float>* part : parts)
        out.write(reinterpret_cast<const char*>(part->data()),
                  static_cast<std::streamsize>(part->size() * sizeof(float)));
}

TEST(PulseCapture, DefaultSourceIsTheTestMicrophone) {
    auto host = make_pulse_audio_host();
    auto device = host->default_input_device();
    ASSERT_TRUE(device) << "no sound server: run inside scripts/with-test-env";
    EXPECT_EQ(device->name(), "TestMic");
    auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_GT(config->sample_rate, 0u);
    EXPECT_GE(config->channels, 1u);
}

TEST(PulseCapture, SpeechPlayedIntoTheSinkIsCapturedInOrder) {
    TempDir dir;
    const auto say = dir.path / "say.wav", say48 = dir.path / "say48.wav";
    run("espeak-ng -w '" + say.string() + "' 'The quick brown fox jumps over the lazy dog'");
    run("sox -q '" + say.string() + "' -r 48000 -c 2 -e floating-point '" + say48.string() + "'");

    Capture cap;
    auto format = cap.start();
    ASSERT_TRUE(format) << format.error();
    ASSERT_TRUE(cap.stream);
    run("paplay -d spk '" + say48.string() + "'");
    cap.stop();

    // The reference: what was played, at the capture's rate, one channel.
    const auto ref_raw = dir.path / "ref.raw";
    run("sox -q '" + say48.string() + "' -t raw -e floating-point -b 32 -c 1 -r " +
        std::to_string(format->sample_rate) + " '" + ref_raw.string() + "'");
    // The sink may swallow a few milliseconds at the start of playback: compare the speech
    // without its first and last 100 ms.
    const auto played = read_f32(ref_raw);
    const std::size_t edge = format->sample_rate / 10;
    ASSERT_GT(played.size(), 4 * edge);
    const std::vector<float> ref(played.begin() + static_cast<long>(edge),
                                 played.end() - static_cast<long>(edge));
    const auto got = cap.samples->get();
    ASSERT_EQ(got.size() % format->channels, 0u);
    ASSERT_GT(got.size() / format->channels, ref.size())
        << "the capture is shorter than the speech";
    for (unsigned c = 0; c < format->channels; ++c) {
        const double peak = peak_correlation(channel(got, format->channels, c), ref);
        EXPECT_GT(peak, 0.8) << "channel " << c;
    }
}

TEST(PulseCapture, FlagGatesBlocksAndReleaseEndsDelivery) {
    TempDir dir;
    const auto tone = dir.path / "tone.wav";
    run("sox -q -n -r 48000 -c 2 '" + tone.string() + "' synth 0.3 sine 440");
    Capture cap;
    cap.recording->store(false);
    auto format = cap.start();
    ASSERT_TRUE(format) << format.error();
    // Played, then drained: its blocks have all reached the callback.
    run("paplay -d spk '" + tone.string() + "'");
    cap.stream->drain();
    EXPECT_TRUE(cap.samples->get().empty()) << "blocks with the flag down must be dropped";

    cap.recording->store(true);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (cap.samples->get().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(cap.samples->get().empty()) << "no block arrived with the flag up";

    cap.stream.reset();
    const auto after_release = cap.samples->get().size();
    // A second capture shows when blocks have come since: a few fragments' worth.
    Capture witness;
    auto witness_format = witness.start();
    ASSERT_TRUE(witness_format) << witness_format.error();
    const std::size_t enough = std::size_t{witness_format->sample_rate} * witness_format->channels / 2;
    const auto witness_deadline = std::chrono::steady_clock::now() + 10s;
    while (witness.size() < enough && std::chrono::steady_clock::now() < witness_deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(witness.size(), enough) << "the sound server delivered nothing to the witness";
    EXPECT_EQ(cap.samples->get().size(), after_release) << "a block arrived after the release";
    EXPECT_EQ(cap.samples.use_count(), 1) << "the callback still holds the array";
}

TEST(PulseCapture, NoSoundServerMeansNoInputDevice) {
    TempDir dir;
    const char* old = std::getenv("PULSE_SERVER");
    const std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", ("unix:" + (dir.path / "no-such-socket").string()).c_str(), 1);
    Capture cap;
    auto got = cap.start();
    if (old)
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "No input device found. Check microphone permissions and input device settings.");
    EXPECT_FALSE(cap.stream);
}

TEST(PulseCapture, FloatSourceDeliversThePlayedSamplesUnchanged) {
    PrivateSoundServer server({"sink_name=fs format=float32le rate=48000 channels=1 "
                               "sink_properties=device.description=FloatSink"},
                              "fs.monitor");
    ASSERT_TRUE(server.ready());
    TempDir dir;
    // A rising ramp of exactly representable values, never zero, between two stretches of
    // silence: an idle null sink may lose the first moments of a playback, and its last
    // fragment needs something behind it.
    std::vector<float> played(4800);
    for (std::size_t i = 0; i < played.size(); ++i)
        played[i] = 0.25f + static_cast<float>(i) * 0x1p-16f;
    const auto raw = dir.path / "ramp.f32";
    const std::vector<float> silence(9600, 0.0f);
    write_f32(raw, {&silence, &played, &silence});
    Capture cap;
    auto format = cap.start();
    ASSERT_TRUE(format) << format.error();
    EXPECT_EQ(format->sample_rate, 48000u);
    EXPECT_EQ(format->channels, 1u);
    run("pacat -s unix:" + server.socket() +
        " -d fs --raw --format=float32le --rate=48000 --channels=1 '" + raw.string() + "'");
    cap.stop();

    // The sink fills any underrun of the player with exact silence, and the ramp is never
    // zero: without the silence, the capture must be the ramp itself, bit for bit.
    std::vector<float> got = cap.samples->get();
    std::erase(got, 0.0f);
    EXPECT_EQ(got, played) << "float samples must arrive unscaled, whole and in order";
}

// The last words reach the sound server just before the stop and are still on their way to
// the capture when it comes: the stop waits for them. The source hands over what is written
// into its pipe as it comes, bit for bit.
TEST(PulseCapture, TheLastMomentsBeforeTheStopAreCaptured) {
    TempDir dir;
    const std::string fifo = (dir.path / "mic").string();
    PrivateSoundServer server({}, "pipe",
                              {"module-pipe-source source_name=pipe file=" + fifo +
                               " format=float32le rate=48000 channels=1"});
    ASSERT_TRUE(server.ready());
    // A tone, never zero, whose last 100 ms are told apart by a rising offset.
    std::vector<float> tone(43200), last(4800);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f + 0.125f * static_cast<float>(std::sin(static_cast<double>(i) * 0.0576));
    for (std::size_t i = 0; i < last.size(); ++i)
        last[i] = 0.5f + static_cast<float>(i) * 0x1p-16f;
    Capture cap;
    auto format = cap.start();
    ASSERT_TRUE(format) << format.error();
    ASSERT_EQ(format->channels, 1u);
    const int pipe = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(pipe, 0) << fifo;
    auto say = [&](const std::vector<float>& part) {
        const auto bytes = static_cast<ssize_t>(part.size() * sizeof(float));
        return ::write(pipe, part.data(), static_cast<std::size_t>(bytes)) == bytes;
    };
    ASSERT_TRUE(say(tone));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (cap.size() < tone.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(cap.size(), tone.size()) << "the tone did not come through";
    ASSERT_TRUE(say(last));
    cap.stop();
    ::close(pipe);

    const std::vector<float> got = cap.samples->get();
    ASSERT_GE(got.size(), last.size());
    const std::vector<float> tail(got.end() - static_cast<long>(last.size()), got.end());
    EXPECT_EQ(tail, last) << "the last 100 ms before the stop are not what was said";
    std::vector<float> said = tone;
    said.insert(said.end(), last.begin(), last.end());
    EXPECT_EQ(got, said) << "the tone must arrive whole and in order";
}

// Sources of 32- and 24-bit integers (common with PipeWire) are captured as float, which
// the sound server converts; what was played comes back in order, to the formats' precision.
TEST(PulseCapture, IntegerSourcesAreCapturedAsFloat) {
    const std::pair<const char*, float> formats[] = {{"s32le", 0x1p-24f}, {"s24le", 0x1p-22f}};
    for (const auto& [format, tolerance] : formats) {
        PrivateSoundServer server({std::string("sink_name=wide format=") + format +
                                   " rate=48000 channels=2 sink_properties=device.description=Wide"},
                                  "wide.monitor");
        ASSERT_TRUE(server.ready()) << format;
        TempDir dir;
        // Left a falling, right a rising ramp, never zero, between stretches of silence.
        std::vector<float> played;
        for (int i = 0; i < 4800; ++i) {
            played.push_back(-0.5f + static_cast<float>(i) * 0x1p-14f);
            played.push_back(0.25f + static_cast<float>(i) * 0x1p-16f);
        }
        const auto raw = dir.path / "ramp.f32";
        const std::vector<float> silence(2 * 9600, 0.0f);
        write_f32(raw, {&silence, &played, &silence});
        Capture cap;
        auto got_format = cap.start();
        ASSERT_TRUE(got_format) << format << ": " << got_format.error();
        EXPECT_EQ(got_format->sample_rate, 48000u) << format;
        EXPECT_EQ(got_format->channels, 2u) << format;
        run("pacat -s unix:" + server.socket() +
            " -d wide --raw --format=float32le --rate=48000 --channels=2 '" + raw.string() + "'");
        // Until the whole ramp has come through the monitor (or clearly never will).
        auto sound = [&] {
            return cap.samples->with([](const std::vector<float>& v) {
                return static_cast<std::size_t>(std::count_if(v.begin(), v.end(),
                                                              [](float x) { return x != 0.0f; }));
            });
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (sound() < played.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        cap.stream.reset();

        std::vector<float> got = cap.samples->get();
        std::erase(got, 0.0f);
        ASSERT_EQ(got.size(), played.size()) << format;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], played[i], tolerance) << format << " sample " << i;
    }
}

TEST(PulseCapture, ServerLostWhileRecordingLogsAndStillReleases) {
    PrivateSoundServer server({"sink_name=fs format=s16le rate=44100 channels=2"}, "fs.monitor");
    ASSERT_TRUE(server.ready());
    StderrFile err;
    Capture cap;
    auto format = cap.start();
    ASSERT_TRUE(format) << format.error();
    server.kill();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (err.text().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("[murvik] audio stream error: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    cap.stream.reset(); // must not hang on a dead server
    EXPECT_EQ(cap.samples.use_count(), 1);
}

} // namespace
} // namespace murvik
