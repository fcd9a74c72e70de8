#include "model/model_file_check.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/os_error.hpp"
#include "util/unicode.hpp"

namespace murvik {

namespace {

using Kind = ModelFileProblem::Kind;

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr int kMaxDims = 4;
constexpr std::int32_t kMaxNameLength = 1024;
constexpr std::int32_t kQuantVersionFactor = 1000; // ggml's GGML_QNT_VERSION_FACTOR
constexpr std::int32_t kQuantVersion = 2;          // ggml's GGML_QNT_VERSION

// What whisper.cpp works with. The contexts, the mel bins and the vocabulary sizes are
// fixed by the engine's audio front end and its special tokens; widths and depths are
// bounded well above the largest Whisper model (1280 wide, 32 layers) so that no size
// the engine computes overflows its 32-bit counts.
constexpr std::int32_t kAudioContext = 1500;
constexpr std::int32_t kTextContext = 448;
constexpr std::int32_t kFftBins = 201; // 1 + 400 / 2
constexpr std::int32_t kMaxWidth = 4096;
constexpr std::int32_t kMaxLayers = 64;

struct TensorType {
    std::int32_t id;
    const char* name;
    std::uint64_t block; // elements per block
    std::uint64_t bytes; // bytes per block
};

// ggml's tensor types that a Whisper model file's tensors can have.
constexpr std::array<TensorType, 13> kTypes = {{
    {0, "f32", 1, 4},
    {1, "f16", 1, 2},
    {2, "q4_0", 32, 18},
    {3, "q4_1", 32, 20},
    {6, "q5_0", 32, 22},
    {7, "q5_1", 32, 24},
    {8, "q8_0", 32, 34},
    {10, "q2_k", 256, 84},
    {11, "q3_k", 256, 110},
    {12, "q4_k", 256, 144},
    {13, "q5_k", 256, 176},
    {14, "q6_k", 256, 210},
    {30, "bf16", 1, 2},
}};

const TensorType* tensor_type(std::int32_t id) {
    auto it = std::ranges::find(kTypes, id, &TensorType::id);
    return it == kTypes.end() ? nullptr : &*it;
}

std::string type_name(std::int32_t id) {
    const TensorType* t = tensor_type(id);
    return t ? t->name : "number " + std::to_string(id);
}

// The file type's weight type (ggml's ggml_ftype_to_ggml_type), for the file types the
// engine loads; any other aborts it.
std::optional<std::int32_t> weight_type(std::int32_t ftype) {
    switch (ftype) {
    case 0: return 0;   // all f32
    case 1: return 1;   // mostly f16
    case 2: return 2;   // q4_0
    case 3: return 3;   // q4_1
    case 7: return 8;   // q8_0
    case 8: return 6;   // q5_0
    case 9: return 7;   // q5_1
    case 10: return 10; // q2_k
    case 11: return 11; // q3_k
    case 12: return 12; // q4_k
    case 13: return 13; // q5_k
    case 14: return 14; // q6_k
    case 24: return 30; // bf16
    default: return std::nullopt;
    }
}

struct Expected {
    std::string name;
    std::int32_t type;
    std::array<std::int64_t, kMaxDims> ne;
    bool seen = false;
};

// The tensors whisper.cpp creates for these hyper-parameters, in its own order, with
// their types and shapes (ggml order: the first dimension runs fastest).
std::vector<Expected> expected_tensors(std::int64_t state, std::int32_t audio_layers,
                                       std::int32_t text_layers, std::int64_t mels,
                                       std::int64_t vocab, std::int32_t wtype) {
    const std::int32_t f32 = 0;
    const std::int32_t conv = wtype == 0 ? 0 : 1; // f32 models keep f32 convolutions
    std::vector<Expected> out;
    auto add = [&](std::string name, std::int32_t type, std::int64_t ne0, std::int64_t ne1 = 1,
                   std::int64_t ne2 = 1) {
        out.push_back({std::move(name), type, {ne0, ne1, ne2, 1}});
    };
    auto attention = [&](const std::string& p, const std::string& attn, const std::string& ln) {
        add(p + ln + ".weight", f32, state);
        add(p + ln + ".bias", f32, state);
        add(p + attn + ".query.weight", wtype, state, state);
        add(p + attn + ".query.bias", f32, state);
        add(p + attn + ".key.weight", wtype, state, state);
        add(p + attn + ".value.weight", wtype, state, state);
        add(p + attn + ".value.bias", f32, state);
        add(p + attn + ".out.weight", wtype, state, state);
        add(p + attn + ".out.bias", f32, state);
    };
    auto mlp = [&](const std::string& p) {
        add(p + "mlp_ln.weight", f32, state);
        add(p + "mlp_ln.bias", f32, state);
        add(p + "mlp.0.weight", wtype, state, 4 * state);
        add(p + "mlp.0.bias", f32, 4 * state);
        add(p + "mlp.2.weight", wtype, 4 * state, state);
        add(p + "mlp.2.bias", f32, state);
    };

    add("encoder.positional_embedding", f32, state, kAudioContext);
    add("encoder.conv1.weight", conv, 3, mels, state);
    add("encoder.conv1.bias", f32, 1, state);
    add("encoder.conv2.weight", conv, 3, state, state);
    add("encoder.conv2.bias", f32, 1, state);
    add("encoder.ln_post.weight", f32, state);
    add("encoder.ln_post.bias", f32, state);
    for (int i = 0; i < audio_layers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i) + ".";
        mlp(p);
        attention(p, "attn", "attn_ln");
    }
    add("decoder.positional_embedding", f32, state, kTextContext);
    add("decoder.token_embedding.weight", wtype, state, vocab);
    add("decoder.ln.weight", f32, state);
    add("decoder.ln.bias", f32, state);
    for (int i = 0; i < text_layers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i) + ".";
        mlp(p);
        attention(p, "attn", "attn_ln");
        attention(p, "cross_attn", "cross_attn_ln");
    }
    return out;
}

std::string shape_text(const std::array<std::int64_t, kMaxDims>& ne) {
    int dims = kMaxDims;
    while (dims > 1 && ne[dims - 1] == 1)
        --dims;
    std::string out = "[";
    for (int d = 0; d < dims; ++d) {
        if (d > 0) out += ", ";
        out += std::to_string(ne[d]);
    }
    return out + "]";
}

// A tensor name from the file as the user may read it: valid UTF-8, no control
// characters, not endless.
std::string shown_name(std::string_view raw) {
    constexpr std::size_t kShown = 80;
    std::string name = lossy_utf8(raw.substr(0, kShown));
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (raw.size() > kShown) name += "...";
    return name;
}

// Reads little-endian values from the front of the file and skips over data, always
// knowing how much is left. Reads go through a window of its own with pread, so skipping
// the many small words of the vocabulary costs no system call each.
class Reader {
  public:
    Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t left() const { return size_ - at_; }
    bool failed() const { return failed_; }

    bool bytes(void* out, std::uint64_t n) {
        if (n > left()) return false;
        auto* dest = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (at_ < window_at_ || at_ >= window_at_ + window_len_) {
                if (!fill()) return false;
            }
            const std::uint64_t from = at_ - window_at_;
            const std::uint64_t take = std::min<std::uint64_t>(n, window_len_ - from);
            std::memcpy(dest, window_.data() + from, take);
            dest += take;
            at_ += take;
            n -= take;
        }
        return true;
    }
    bool i32(std::int32_t& out) {
        unsigned char b[4];
        if (!bytes(b, 4)) return false;
        out = static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                        std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
        return true;
    }
    bool skip(std::uint64_t n) {
        if (n > left()) return false;
        at_ += n;
        return true;
    }

  private:
    bool fill() {
        const std::uint64_t want = std::min<std::uint64_t>(window_.size(), left());
        std::uint64_t got = 0;
        while (got < want) {
            const ssize_t r = ::pread(fd_, window_.data() + got, want - got,
                                      static_cast<off_t>(at_ + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                failed_ = true; // an error, or a file shorter than it was
                return false;
            }
            got += static_cast<std::uint64_t>(r);
        }
        window_at_ = at_;
        window_len_ = got;
        return true;
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
    std::array<unsigned char, 64 * 1024> window_{};
    std::uint64_t window_at_ = 0;
    std::uint64_t window_len_ = 0;
    bool failed_ = false;
};

std::unexpected<ModelFileProblem> problem(Kind kind, std::string what) {
    return std::unexpected(ModelFileProblem{kind, std::move(what)});
}

std::unexpected<ModelFileProblem> invalid(std::string what) {
    return problem(Kind::invalid, std::move(what));
}

struct HyperParameter {
    const char* label;
    std::int32_t low;
    std::int32_t high;
};

// The header's hyper-parameters in file order (whisper.cpp's whisper_hparams), each with
// the range the engine works with; the last two, the mel band count and the file type, are
// checked on their own.
constexpr std::array<HyperParameter, 9> kHyperParameters = {{
    {"vocabulary size", 51864, 51866}, // English-only, multilingual, large-v3
    {"audio context", kAudioContext, kAudioContext},
    {"audio width", 1, kMaxWidth},
    {"audio head count", 1, kMaxWidth},
    {"audio layer count", 1, kMaxLayers},
    {"text context", kTextContext, kTextContext},
    {"text width", 1, kMaxWidth},
    {"text head count", 1, kMaxWidth},
    {"text layer count", 1, kMaxLayers},
}};

std::string range_text(const HyperParameter& p) {
    if (p.low == p.high) return std::to_string(p.low);
    return std::to_string(p.low) + " to " + std::to_string(p.high);
}

// A read that came up short: the file ends there, unless the read itself failed.
std::unexpected<ModelFileProblem> cut(const Reader& in, std::string what) {
    if (in.failed()) return problem(Kind::unreadable, "cannot read it");
    return problem(Kind::cut_short, std::move(what));
}

template <typename T> using Checked = std::expected<T, ModelFileProblem>;

// What the rest of the file is checked against.
struct Header {
    std::int32_t n_vocab = 0;
    std::int32_t state = 0; // the width, the same on both sides
    std::int32_t audio_layers = 0;
    std::int32_t text_layers = 0;
    std::int32_t n_mels = 0;
    std::int32_t wtype = 0; // the weights' tensor type
};

// The magic and the hyper-parameters.
Checked<Header> check_header(Reader& in) {
    std::int32_t magic = 0;
    if (!in.i32(magic) || static_cast<std::uint32_t>(magic) != kGgmlMagic) {
        if (in.failed()) return problem(Kind::unreadable, "cannot read it");
        return invalid("not a ggml Whisper model");
    }

    std::array<std::int32_t, kHyperParameters.size() + 2> hp{};
    for (auto& v : hp)
        if (!in.i32(v)) return cut(in, "the model ends inside its header");
    for (std::size_t i = 0; i < kHyperParameters.size(); ++i) {
        const auto& p = kHyperParameters[i];
        if (hp[i] < p.low || hp[i] > p.high)
            return invalid(std::string("its ") + p.label + " " + std::to_string(hp[i]) +
                           " is outside what the engine accepts (" + range_text(p) + ")");
    }
    const auto [n_vocab, audio_ctx, audio_state, audio_head, audio_layers, text_ctx, text_state,
                text_head, text_layers, n_mels, ftype] = hp;
    (void)audio_ctx;
    (void)text_ctx;
    if (n_mels != 80 && n_mels != 128)
        return invalid("its mel band count " + std::to_string(n_mels) +
                       " is outside what the engine accepts (80 or 128)");
    if (text_state != audio_state)
        return invalid("its text width " + std::to_string(text_state) + " differs from its audio width " +
                       std::to_string(audio_state));
    if (audio_state % audio_head != 0)
        return invalid("its audio width " + std::to_string(audio_state) +
                       " is not a multiple of its audio head count " + std::to_string(audio_head));
    if (text_state % text_head != 0)
        return invalid("its text width " + std::to_string(text_state) +
                       " is not a multiple of its text head count " + std::to_string(text_head));
    const auto wtype = ftype < 0 || ftype / kQuantVersionFactor > kQuantVersion
                           ? std::nullopt
                           : weight_type(ftype % kQuantVersionFactor);
    if (!wtype)
        return invalid("its file type " + std::to_string(ftype) + " is not one the engine can load");
    if (audio_state % tensor_type(*wtype)->block != 0)
        return invalid("its width " + std::to_string(audio_state) + " does not fit the blocks of its " +
                       tensor_type(*wtype)->name + " weights");
    return Header{n_vocab, audio_state, audio_layers, text_layers, n_mels, *wtype};
}

// The mel filter bank: as many bands as the header says, of the size the engine computes.
Checked<void> check_mel_filters(Reader& in, const Header& header) {
    std::int32_t filter_mels = 0, filter_bins = 0;
    if (!in.i32(filter_mels) || !in.i32(filter_bins))
        return cut(in, "the model ends inside its header");
    if (filter_mels != header.n_mels || filter_bins != kFftBins)
        return invalid("its mel filters are " + std::to_string(filter_mels) + " x " +
                       std::to_string(filter_bins) + ", where the engine needs " +
                       std::to_string(header.n_mels) + " x " + std::to_string(kFftBins));
    if (!in.skip(std::uint64_t(filter_mels) * std::uint64_t(filter_bins) * 4))
        return cut(in, "the model ends inside its mel filters");
    return {};
}

// The vocabulary: no more words than the model has tokens, each there whole.
Checked<void> check_vocabulary(Reader& in, const Header& header) {
    std::int32_t tokens = 0;
    if (!in.i32(tokens)) return cut(in, "the model ends inside its vocabulary");
    if (tokens < 0 || tokens > header.n_vocab)
        return invalid("its vocabulary holds " + std::to_string(tokens) +
                       " tokens, where its vocabulary size is " + std::to_string(header.n_vocab));
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::int32_t len = 0;
        // The length is unsigned in the file.
        if (!in.i32(len) || !in.skip(static_cast<std::uint32_t>(len)))
            return cut(in, "the model ends inside its vocabulary");
    }
    return {};
}

struct TensorRecord {
    std::int32_t type = 0;
    std::array<std::int64_t, kMaxDims> ne{1, 1, 1, 1};
    std::string name;
};

// The record in front of a tensor's data: its dimensions, name and type.
Checked<TensorRecord> read_tensor_record(Reader& in, const std::string& where) {
    std::int32_t n_dims = 0, name_len = 0;
    TensorRecord record;
    if (!in.i32(n_dims) || !in.i32(name_len) || !in.i32(record.type))
        return cut(in, "the model ends inside the record of " + where);
    if (n_dims < 1 || n_dims > kMaxDims || name_len < 1 || name_len > kMaxNameLength)
        return invalid("the record of " + where + " is invalid");
    for (std::int32_t d = 0; d < n_dims; ++d) {
        std::int32_t v = 0;
        if (!in.i32(v)) return cut(in, "the model ends inside the record of " + where);
        record.ne[d] = v;
    }
    record.name.resize(static_cast<std::size_t>(name_len));
    if (!in.bytes(record.name.data(), record.name.size()))
        return cut(in, "the model ends inside the record of " + where);
    return record;
}

// Up to the end of the file: exactly the tensors the engine asks for, each once, with its
// type, its shape and all of its data.
Checked<void> check_tensors(Reader& in, const Header& header) {
    auto expected = expected_tensors(header.state, header.audio_layers, header.text_layers,
                                     header.n_mels, header.n_vocab, header.wtype);
    std::unordered_map<std::string_view, std::size_t> by_name;
    for (std::size_t i = 0; i < expected.size(); ++i)
        by_name.emplace(expected[i].name, i);

    for (int tensors = 0; in.left() > 0; ++tensors) {
        const std::string where = "tensor " + std::to_string(tensors + 1);
        auto record = read_tensor_record(in, where);
        if (!record) return std::unexpected(std::move(record.error()));

        auto it = by_name.find(record->name);
        if (it == by_name.end())
            return invalid(where + " ('" + shown_name(record->name) + "') is not one the engine uses");
        Expected& want = expected[it->second];
        if (want.seen) return invalid("tensor '" + want.name + "' appears twice");
        want.seen = true;
        if (record->type != want.type)
            return invalid("tensor '" + want.name + "' has type " + type_name(record->type) +
                           ", where the engine needs " + type_name(want.type));
        if (record->ne != want.ne)
            return invalid("tensor '" + want.name + "' has shape " + shape_text(record->ne) +
                           ", where the engine needs " + shape_text(want.ne));
        const TensorType& t = *tensor_type(want.type);
        std::uint64_t data = std::uint64_t(record->ne[0]) / t.block * t.bytes;
        for (int d = 1; d < kMaxDims; ++d)
            data *= std::uint64_t(record->ne[d]);
        if (!in.skip(data)) return cut(in, "the model ends inside " + where + " (" + want.name + ")");
    }
    for (const auto& want : expected)
        if (!want.seen) return invalid("tensor '" + want.name + "' is missing");
    return {};
}

Checked<void> check(Reader& in) {
    auto header = check_header(in);
    if (!header) return std::unexpected(std::move(header.error()));
    if (auto filters = check_mel_filters(in, *header); !filters) return filters;
    if (auto vocabulary = check_vocabulary(in, *header); !vocabulary) return vocabulary;
    return check_tensors(in, *header);
}

} // namespace

std::expected<ModelFile, std::string> ModelFile::open(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open it: " + os_error_text(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected("cannot open it: " + os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("it is not a regular file"));
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int err = errno;
        ::close(fd);
        return std::unexpected("cannot open it: " + os_error_text(err));
    }
    return ModelFile(file, static_cast<std::uint64_t>(st.st_size));
}

std::expected<void, ModelFileProblem> check_whisper_model(const ModelFile& file) {
    auto in = std::make_unique<Reader>(::fileno(file.stream()), file.size());
    return check(*in);
}

std::expected<void, ModelFileProblem> check_whisper_model_file(const std::filesystem::path& path) {
    auto file = ModelFile::open(path);
    if (!file) return problem(Kind::unreadable, file.error());
    return check_whisper_model(*file);
}

} // namespace murvik
