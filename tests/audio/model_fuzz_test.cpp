// Seeded single-field damage to the header and the tensor table of a small generated
// model, through the real load function. The cases run in a worker process under a time
// limit, so a crash or a hang is reported as that case's fault instead of ending the run.
// A file the check lets through must then load and transcribe.
#include <array>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../model/model_patch.hpp"
#include "audio/transcribe.hpp"
#include "audio/whisper_engine.hpp"
#include "engine_fixtures.hpp"

namespace murvik {
namespace {

using namespace test;

constexpr int kCases = 2000; // MURVIK_FUZZ_CASES asks for another number, e.g. a longer run
constexpr std::uint32_t kSeed = 0x6d757276;
constexpr auto kCaseLimit = std::chrono::seconds(60);

// How a case ended.
enum Outcome : std::int32_t {
    kLoaded = 0,         // passed the check, loaded and transcribed
    kRefused = 10,       // refused as an invalid model file
    kEngineRefused = 11, // passed the check, then the engine gave no context
    kRunFailed = 12,     // loaded, but the transcription failed
};

constexpr std::string_view kInvalid = "Failed to load whisper model: Invalid model file ";

struct Field {
    std::string what;
    std::size_t at;
    bool byte; // one byte of a tensor's name, else a 32-bit value
};

// Every field of the header and the tensor table, and a sample of the words' lengths.
std::vector<Field> fields_of(const std::string& model) {
    std::vector<Field> out;
    const char* header[] = {"magic",        "n_vocab",       "n_audio_ctx",  "n_audio_state",
                            "n_audio_head", "n_audio_layer", "n_text_ctx",   "n_text_state",
                            "n_text_head",  "n_text_layer",  "n_mels",       "ftype",
                            "filters.n_mel", "filters.n_fft"};
    for (std::size_t i = 0; i < std::size(header); ++i)
        out.push_back({header[i], 4 * i, false});
    const std::size_t words_at =
        kFilterData + std::size_t(get_i32(model, kFilterMels)) * get_i32(model, kFilterBins) * 4;
    out.push_back({"vocabulary count", words_at, false});
    std::size_t at = words_at + 4;
    for (int i = 0; i < 40; ++i) {
        out.push_back({"length of word " + std::to_string(i), at, false});
        at += 4 + std::uint32_t(get_i32(model, at));
    }
    for (const auto& r : tensor_table(model)) {
        out.push_back({r.name + " n_dims", r.n_dims_at(), false});
        out.push_back({r.name + " name length", r.name_len_at(), false});
        out.push_back({r.name + " type", r.type_at(), false});
        for (int d = 0; d < r.n_dims; ++d)
            out.push_back({r.name + " ne[" + std::to_string(d) + "]", r.dim_at(d), false});
        for (std::size_t i = 0; i < r.name.size(); i += 7)
            out.push_back({r.name + " name byte " + std::to_string(i), r.name_at + i, true});
    }
    return out;
}

std::int64_t new_value(std::mt19937& rng, std::int32_t old) {
    const std::array<std::int64_t, 20> special = {
        0,     1,     -1,      2,         3,         4,          99,      201,  448,  1500,
        51864, 51866, 1 << 30, INT32_MAX, INT32_MIN, 1000 + old, 0x7ffff, 24,   2008, 100000};
    switch (rng() % 5) {
    case 0: return special[rng() % special.size()];
    case 1: return std::int64_t(old) + std::int64_t(rng() % 9) - 4;
    case 2: return std::int64_t(old) * 2;
    case 3: return std::int64_t(rng() % 256);
    default: return static_cast<std::int32_t>(rng());
    }
}

struct Mutation {
    std::string change; // for the report
    std::size_t at = 0;
    std::string bytes; // written at `at`; none: the model as it is
};

std::vector<Mutation> plan_of(const std::string& model, int cases) {
    const auto fields = fields_of(model);
    std::mt19937 rng(kSeed);
    std::vector<Mutation> plan;
    plan.push_back({"none (the model as generated)", 0, ""});
    for (int i = 0; i < cases; ++i) {
        const Field& f = fields[rng() % fields.size()];
        Mutation m{"", f.at, ""};
        if (f.byte) {
            m.bytes.assign(1, static_cast<char>(rng() % 256));
            if (m.bytes[0] == model[f.at]) m.bytes[0] ^= 0x20;
            m.change = f.what + " = byte " + std::to_string(static_cast<unsigned char>(m.bytes[0]));
        } else {
            const std::int32_t old = get_i32(model, f.at);
            std::int64_t v = new_value(rng, old);
            if (static_cast<std::int32_t>(v) == old) v = std::int64_t(old) ^ 1;
            m.bytes = model.substr(f.at, 4);
            put_i32(m.bytes, 0, v);
            m.change = f.what + " " + std::to_string(old) + " -> " +
                       std::to_string(static_cast<std::int32_t>(v));
        }
        plan.push_back(std::move(m));
    }
    return plan;
}

struct Record {
    std::int32_t index;
    std::int32_t outcome;
};

// The worker: the cases from `first` on, each written into the file, loaded with the real
// load function and, when it loads, transcribed. After a case that reached the engine it
// ends, so every engine run starts in a fresh process; refused cases never touch the engine.
[[noreturn]] void work(const std::filesystem::path& path, const std::string& model,
                       const std::vector<Mutation>& plan, std::size_t first, int out) {
    const std::vector<float> audio(16000 / 2, 0.0f);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) std::_Exit(100);
    for (std::size_t i = first; i < plan.size(); ++i) {
        const Mutation& m = plan[i];
        const off_t at = static_cast<off_t>(m.at);
        if (::pwrite(fd, m.bytes.data(), m.bytes.size(), at) != ssize_t(m.bytes.size()))
            std::_Exit(101);
        auto loaded = create_whisper_context(path, false, 0);
        Outcome outcome = kLoaded;
        if (!loaded) {
            outcome = loaded.error().starts_with(kInvalid) ? kRefused : kEngineRefused;
        } else if (!transcribe_samples(*loaded, audio, 16000, 1, std::nullopt, std::nullopt)) {
            outcome = kRunFailed;
        }
        if (::pwrite(fd, model.data() + m.at, m.bytes.size(), at) != ssize_t(m.bytes.size()))
            std::_Exit(101);
        const Record r{static_cast<std::int32_t>(i), outcome};
        if (::write(out, &r, sizeof r) != sizeof r) std::_Exit(102);
        if (outcome != kRefused) std::_Exit(0);
    }
    std::_Exit(0);
}

TEST(ModelFuzz, SingleFieldDamageNeverEndsOrHoldsTheProgram) {
    const std::string model = read_bytes(micro_model());
    const char* asked = std::getenv("MURVIK_FUZZ_CASES");
    const auto plan = plan_of(model, asked ? std::atoi(asked) : kCases);
    char dir_template[] = "/tmp/murvik-fuzz-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;
    const auto path = dir / "model.bin";
    write_bytes(path, model);

    // The registry of back ends is set up here once, so the workers do not each do it.
    // Nothing here loads or computes before the forks: libgomp's pool does not survive one,
    // and a heap full of a freed model's vocabulary makes every child's first large malloc
    // walk (and so copy) all of it.
    (void)list_gpu_devices();

    std::ostringstream faults;
    std::vector<std::int32_t> outcomes(plan.size(), -1);
    std::size_t next = 0;
    while (next < plan.size()) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe_fds[0]);
            work(path, model, plan, next, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);
        std::string fault;
        for (;;) {
            pollfd p{pipe_fds[0], POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&p, 1, static_cast<int>(kCaseLimit.count() * 1000));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                ::kill(pid, SIGKILL);
                fault = "did not end within " + std::to_string(kCaseLimit.count()) + " s";
                break;
            }
            Record r{};
            const ssize_t n = ::read(pipe_fds[0], &r, sizeof r);
            if (n != ssize_t(sizeof r)) break; // the worker has ended
            outcomes.at(std::size_t(r.index)) = r.outcome;
            next = std::size_t(r.index) + 1;
        }
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (fault.empty() && WIFSIGNALED(status))
            fault = "ended by signal " + std::to_string(WTERMSIG(status));
        else if (fault.empty() && WEXITSTATUS(status) != 0)
            fault = "the worker failed with status " + std::to_string(WEXITSTATUS(status));
        if (!fault.empty()) {
            faults << "case " << next << " (" << plan[next].change << "): " << fault << "\n";
            write_bytes(path, model); // whatever the case left in the file
            ++next;
        }
    }
    std::filesystem::remove_all(dir);

    EXPECT_EQ(outcomes.at(0), kLoaded) << "the untouched model";
    int refused = 0, loaded = 0;
    for (std::size_t i = 1; i < plan.size(); ++i) {
        if (outcomes[i] == kRefused) ++refused;
        if (outcomes[i] == kLoaded) ++loaded;
        if (outcomes[i] == kEngineRefused)
            faults << "case " << i << " (" << plan[i].change << "): passed the check, then the engine refused it\n";
        if (outcomes[i] == kRunFailed)
            faults << "case " << i << " (" << plan[i].change << "): loaded, then the transcription failed\n";
    }
    std::printf("[fuzz] %zu cases: %d refused, %d loaded and ran\n", plan.size() - 1, refused, loaded);
    EXPECT_EQ(faults.str(), "");
}

} // namespace
} // namespace murvik
