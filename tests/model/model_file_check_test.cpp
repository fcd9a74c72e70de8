// The model file check against generated models of the real layout: which damage it
// refuses, with which words, and that nothing in a model's place makes it wait.
#include "model/model_file_check.hpp"

#include <chrono>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model_patch.hpp"
#include "temp_data_home.hpp"

namespace murvik {
namespace {

namespace fs = std::filesystem;
using Kind = ModelFileProblem::Kind;
using namespace test;

// Paths of generated models, supplied as build-time macros. The micro model is the one patched
// below.
const fs::path kMicro = MURVIK_TEST_MICRO_MODEL;
const fs::path kTiny = MURVIK_TEST_TINY_MODEL;

// Writes the bytes to where and checks them. It returns the check's message, or an empty string
// when the file passes, so a case compares one string.
std::string problem_of(const std::string& bytes, const fs::path& where) {
    write_bytes(where, bytes);
    auto checked = check_whisper_model_file(where);
    return checked ? "" : checked.error().what;
}

// Both unpatched models must pass. The damage cases rely on this, since any failure they see then
// comes from the one patched field.
TEST(ModelFileCheck, GeneratedModelsPass) {
    for (const auto& path : {kMicro, kTiny}) {
        auto checked = check_whisper_model_file(path);
        EXPECT_TRUE(checked.has_value()) << path << ": " << checked.error().what;
    }
}

TEST(ModelFileCheck, HeaderValuesOutsideWhatTheEngineTakes) {
    TempDataHome home;
    const fs::path file = home.root() / "model.bin";
    const std::string model = read_bytes(kMicro);
    // Despite its name, vocab_count is a byte offset: the start of the mel filter data plus mels ×
    // bins 4-byte floats. For the micro model's 80 × 201 filters that is 56 + 64320 = 64376, where
    // the vocabulary's token count is stored. The next 4 bytes hold the first token's length.
    const std::size_t vocab_count =
        kFilterData + std::size_t(get_i32(model, kFilterMels)) * get_i32(model, kFilterBins) * 4;

    struct Case {
        const char* what;
        std::size_t at;
        std::int64_t value;
        std::string problem;
    };
    // Each case overwrites one 32-bit field of the micro model, whose header reads width 64,
    // vocabulary 51865 and filters 80 × 201, as the expected messages show. For example,
    // 0x7fffffff at vocab_count + 4 makes the first token longer than the file, and 128 mel bands
    // is an allowed count that no longer matches the 80-row filters.
    const Case cases[] = {
        // The three faults that ended the program: an abort in ggml, a read past the mel
        // filters' buffer, 1.5 million tensors to allocate.
        {"ftype 99", kFtype, 99, "its file type 99 is not one the engine can load"},
        {"n_fft 2^30", kFilterBins, 1 << 30,
         "its mel filters are 80 x 1073741824, where the engine needs 80 x 201"},
        {"100000 audio layers", kAudioLayers, 100000,
         "its audio layer count 100000 is outside what the engine accepts (1 to 64)"},
        {"bad magic", kMagic, 0x67676d6d, "not a ggml Whisper model"},
        {"ftype 4 (also no weight type)", kFtype, 4, "its file type 4 is not one the engine can load"},
        {"negative ftype", kFtype, -1, "its file type -1 is not one the engine can load"},
        {"a later quantisation version", kFtype, 3001,
         "its file type 3001 is not one the engine can load"},
        {"a vocabulary the special tokens do not fit", kVocabSize, 60000,
         "its vocabulary size 60000 is outside what the engine accepts (51864 to 51866)"},
        {"audio context", kAudioCtx, 1501,
         "its audio context 1501 is outside what the engine accepts (1500)"},
        {"text context", kTextCtx, 0, "its text context 0 is outside what the engine accepts (448)"},
        {"zero width", kAudioState, 0,
         "its audio width 0 is outside what the engine accepts (1 to 4096)"},
        {"widths that differ", kAudioState, 63, "its text width 64 differs from its audio width 63"},
        {"heads that do not divide the width", kTextHead, 3,
         "its text width 64 is not a multiple of its text head count 3"},
        {"negative text layers", kTextLayers, -2,
         "its text layer count -2 is outside what the engine accepts (1 to 64)"},
        {"mel bands", kMels, 100, "its mel band count 100 is outside what the engine accepts (80 or 128)"},
        {"mel bands that differ from the filters", kMels, 128,
         "its mel filters are 80 x 201, where the engine needs 128 x 201"},
        {"filters of another size", kFilterMels, 79,
         "its mel filters are 79 x 201, where the engine needs 80 x 201"},
        {"blocks that do not fit the width", kFtype, 12,
         "its width 64 does not fit the blocks of its q4_k weights"},
        {"more words than the vocabulary", vocab_count, 51866,
         "its vocabulary holds 51866 tokens, where its vocabulary size is 51865"},
        {"a word longer than the file", vocab_count + 4, 0x7fffffff,
         "the model ends inside its vocabulary"},
        // A file type the engine loads, but not the type of the file's tensors.
        {"all f32 declared", kFtype, 0,
         "tensor 'encoder.conv1.weight' has type f16, where the engine needs f32"},
        {"q5_0 declared", kFtype, 2008,
         "tensor 'encoder.blocks.0.attn.query.weight' has type f16, where the engine needs q5_0"},
        // Layers that the header names but the file lacks.
        {"two audio layers", kAudioLayers, 2, "tensor 'encoder.blocks.1.mlp_ln.weight' is missing"},
    };
    // patched takes model by value, so every case damages a fresh copy, and the file is rewritten
    // each time.
    for (const auto& c : cases) {
        EXPECT_EQ(problem_of(patched(model, c.at, c.value), file), c.problem) << c.what;
    }
}

TEST(ModelFileCheck, TensorTableDamage) {
    TempDataHome home;
    const fs::path file = home.root() / "model.bin";
    const std::string model = read_bytes(kMicro);
    const auto table = tensor_table(model);
    // Pinning the count and the last name guards the offsets used below. A regenerated model with
    // another table fails here, not in puzzling cases.
    ASSERT_EQ(table.size(), 50u);
    const auto& pe = record_named(table, "encoder.positional_embedding");
    const auto& query_bias = record_named(table, "encoder.blocks.0.attn.query.bias");
    const auto& last = table.back();
    ASSERT_EQ(last.name, "decoder.ln.bias");

    // Overwrites name.size() bytes from the name's start, so the record stays well formed only
    // when the new name has the old length. That holds for each use here: a last letter changed,
    // "encoder." replaced by 8 bytes ending in ESC, and query replaced by value.
    auto renamed = [&](const TensorRecord& r, std::string name) {
        std::string out = model;
        out.replace(r.name_at, name.size(), name);
        return out;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string problem;
        // invalid is the default. cut_short marks the cases where the file ends before a record or
        // tensor is complete.
        Kind kind = Kind::invalid;
    };
    // Tensors are numbered from 1 in messages, so the first record is tensor 1 and the last is 50.
    // Twelve zero bytes after the end parse as a record with no dimensions, numbered 51, and are
    // invalid. Three bytes are too few for a record, so they are cut_short. Cutting at last.start
    // leaves a well-formed file that simply lacks decoder.ln.bias. The control character is shown
    // as '?'.
    const Case cases[] = {
        {"a type the engine does not expect", patched(model, pe.type_at(), 1),
         "tensor 'encoder.positional_embedding' has type f16, where the engine needs f32"},
        {"an unknown type", patched(model, pe.type_at(), 99),
         "tensor 'encoder.positional_embedding' has type number 99, where the engine needs f32"},
        {"a wrong shape", patched(model, pe.dim_at(0), 65),
         "tensor 'encoder.positional_embedding' has shape [65, 1500], where the engine needs [64, 1500]"},
        {"a negative dimension", patched(model, pe.dim_at(1), -1500),
         "tensor 'encoder.positional_embedding' has shape [64, -1500], where the engine needs [64, 1500]"},
        {"five dimensions", patched(model, pe.n_dims_at(), 5), "the record of tensor 1 is invalid"},
        {"no dimensions", patched(model, pe.n_dims_at(), 0), "the record of tensor 1 is invalid"},
        {"a negative name length", patched(model, pe.name_len_at(), -1),
         "the record of tensor 1 is invalid"},
        {"a name the engine does not use", renamed(pe, "encoder.positional_embeddinh"),
         "tensor 1 ('encoder.positional_embeddinh') is not one the engine uses"},
        {"a control character in the name", renamed(pe, std::string("encoder\x1b", 8)),
         "tensor 1 ('encoder?positional_embedding') is not one the engine uses"},
        {"a tensor twice", renamed(query_bias, "encoder.blocks.0.attn.value.bias"),
         "tensor 'encoder.blocks.0.attn.value.bias' appears twice"},
        {"the last tensor left out", model.substr(0, last.start),
         "tensor 'decoder.ln.bias' is missing"},
        {"cut inside the last tensor", model.substr(0, model.size() - 1),
         "the model ends inside tensor 50 (decoder.ln.bias)", Kind::cut_short},
        {"cut inside a record", model.substr(0, last.name_at + 3),
         "the model ends inside the record of tensor 50", Kind::cut_short},
        {"bytes after the last tensor", model + std::string(12, '\0'),
         "the record of tensor 51 is invalid"},
        {"a few bytes after the last tensor", model + "abc",
         "the model ends inside the record of tensor 51", Kind::cut_short},
        {"an empty file", "", "not a ggml Whisper model"},
    };
    for (const auto& c : cases) {
        write_bytes(file, c.bytes);
        auto checked = check_whisper_model_file(file);
        ASSERT_FALSE(checked.has_value()) << c.what;
        EXPECT_EQ(checked.error().what, c.problem) << c.what;
        EXPECT_EQ(checked.error().kind, c.kind) << c.what;
    }
}

// A FIFO would hold a plain open() until a writer comes; a device never ends.
TEST(ModelFileCheck, OnlyARegularFileIsOpened) {
    TempDataHome home;
    const fs::path fifo = home.root() / "fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = home.root() / "link.bin";
    // A symlink to the real model must pass, so the check follows links and judges their target.
    fs::create_symlink(kMicro, link);
    const fs::path zero_link = home.root() / "zero.bin";
    // A link to /dev/zero leads to a device whose reads never end, so it must be refused before
    // any read.
    fs::create_symlink("/dev/zero", zero_link);
    fs::create_directory(home.root() / "folder.bin");

    struct Case {
        fs::path path;
        std::string problem; // empty: passes
    };
    const Case cases[] = {
        {fifo, "it is not a regular file"},
        {zero_link, "it is not a regular file"},
        {home.root() / "folder.bin", "it is not a regular file"},
        {home.root() / "missing.bin", "cannot open it: No such file or directory (os error 2)"},
        {link, ""},
    };
    for (const auto& c : cases) {
        // Running the check on another thread lets a blocking open() be noticed after 10 seconds
        // instead of hanging the test program.
        auto result = std::async(std::launch::async, [&] { return check_whisper_model_file(c.path); });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a reader stuck in open() go, so the test ends and says so.
            int w = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
            // FAIL() returns from the test, and the std::async future's destructor then waits for
            // the task. The open() above must have released it first.
            FAIL() << c.path << " held the check";
        }
        auto checked = result.get();
        if (c.problem.empty()) {
            EXPECT_TRUE(checked.has_value()) << c.path << ": " << checked.error().what;
            continue;
        }
        ASSERT_FALSE(checked.has_value()) << c.path;
        EXPECT_EQ(checked.error().what, c.problem) << c.path;
        // Every refusal here, including a missing file, has the kind unreadable, not invalid.
        EXPECT_EQ(checked.error().kind, Kind::unreadable) << c.path;
    }
}

} // namespace
} // namespace murvik
