#include "model/model_file_check.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>

#include "util/os_error.hpp"

namespace murvik {

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr int kHyperParameters = 11;
constexpr int kMaxDims = 4;
constexpr std::int32_t kMaxNameLength = 1024;

struct TypeSize {
    std::uint64_t block; // elements per block
    std::uint64_t bytes; // bytes per block
};

// ggml's tensor types that Whisper model files use, by their number in the file.
std::optional<TypeSize> type_size(std::int32_t type) {
    switch (type) {
    case 0: return TypeSize{1, 4};     // F32
    case 1: return TypeSize{1, 2};     // F16
    case 2: return TypeSize{32, 18};   // Q4_0
    case 3: return TypeSize{32, 20};   // Q4_1
    case 6: return TypeSize{32, 22};   // Q5_0
    case 7: return TypeSize{32, 24};   // Q5_1
    case 8: return TypeSize{32, 34};   // Q8_0
    case 9: return TypeSize{32, 36};   // Q8_1
    case 10: return TypeSize{256, 84}; // Q2_K
    case 11: return TypeSize{256, 110}; // Q3_K
    case 12: return TypeSize{256, 144}; // Q4_K
    case 13: return TypeSize{256, 176}; // Q5_K
    case 14: return TypeSize{256, 210}; // Q6_K
    case 15: return TypeSize{256, 292}; // Q8_K
    case 30: return TypeSize{1, 2};     // BF16
    default: return std::nullopt;
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads little-endian values from the front of the file and skips over data, always
// knowing how much is left.
class Reader {
  public:
    Reader(std::FILE* f, std::uint64_t size) : f_(f), left_(size) {}

    std::uint64_t left() const { return left_; }

    bool bytes(void* out, std::uint64_t n) {
        if (n > left_) return false;
        if (n > 0 && std::fread(out, 1, n, f_) != n) return false;
        left_ -= n;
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
        if (n > left_) return false;
        if (n > 0 && ::fseeko(f_, static_cast<off_t>(n), SEEK_CUR) != 0) return false;
        left_ -= n;
        return true;
    }

  private:
    std::FILE* f_;
    std::uint64_t left_;
};

// a * b, or none when it does not fit.
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
    return a * b;
}

std::expected<void, std::string> fail(std::string why) {
    return std::unexpected(std::move(why));
}

} // namespace

std::expected<void, std::string> check_whisper_model_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return fail("cannot read the model file: " + os_error_text(errno));
    struct stat st{};
    if (::fstat(::fileno(file.get()), &st) != 0)
        return fail("cannot read the model file: " + os_error_text(errno));
    Reader in(file.get(), static_cast<std::uint64_t>(st.st_size));

    std::int32_t magic = 0;
    if (!in.i32(magic) || static_cast<std::uint32_t>(magic) != kGgmlMagic)
        return fail("not a ggml Whisper model");

    std::int32_t hp[kHyperParameters];
    for (auto& v : hp)
        if (!in.i32(v)) return fail("the model ends inside its header");
    for (int i = 0; i < kHyperParameters - 1; ++i)
        if (hp[i] <= 0) return fail("the model's header is invalid");

    std::int32_t n_mel = 0, n_fft = 0;
    if (!in.i32(n_mel) || !in.i32(n_fft)) return fail("the model ends inside its header");
    if (n_mel < 0 || n_fft < 0) return fail("the model's mel filters are invalid");
    auto filters = times(times(std::uint64_t(n_mel), std::uint64_t(n_fft)).value_or(UINT64_MAX), 4);
    if (!filters || !in.skip(*filters)) return fail("the model ends inside its mel filters");

    std::int32_t n_vocab = 0;
    if (!in.i32(n_vocab)) return fail("the model ends inside its vocabulary");
    if (n_vocab < 0) return fail("the model's vocabulary is invalid");
    for (std::int32_t i = 0; i < n_vocab; ++i) {
        std::int32_t len = 0;
        // The length is unsigned in the file.
        if (!in.i32(len) || !in.skip(static_cast<std::uint32_t>(len)))
            return fail("the model ends inside its vocabulary");
    }

    int tensors = 0;
    while (in.left() > 0) {
        const std::string where = "tensor " + std::to_string(tensors + 1);
        std::int32_t n_dims = 0, name_len = 0, type = 0;
        if (!in.i32(n_dims) || !in.i32(name_len) || !in.i32(type))
            return fail("the model ends inside the record of " + where);
        if (n_dims < 1 || n_dims > kMaxDims || name_len < 1 || name_len > kMaxNameLength)
            return fail("the record of " + where + " is invalid");
        auto size = type_size(type);
        if (!size) return fail(where + " has an unknown type " + std::to_string(type));
        std::uint64_t elements = 1;
        std::uint64_t row = 0;
        for (std::int32_t d = 0; d < n_dims; ++d) {
            std::int32_t ne = 0;
            if (!in.i32(ne)) return fail("the model ends inside the record of " + where);
            if (ne <= 0) return fail("the record of " + where + " is invalid");
            if (d == 0) row = static_cast<std::uint64_t>(ne);
            auto n = times(elements, static_cast<std::uint64_t>(ne));
            if (!n) return fail("the record of " + where + " is invalid");
            elements = *n;
        }
        // Blocks run along the first dimension.
        if (row % size->block != 0) return fail("the record of " + where + " is invalid");
        char name[kMaxNameLength];
        if (!in.bytes(name, static_cast<std::uint64_t>(name_len)))
            return fail("the model ends inside the record of " + where);
        auto data = times(elements / size->block, size->bytes);
        if (!data) return fail("the record of " + where + " is invalid");
        if (!in.skip(*data))
            return fail("the model ends inside " + where + " (" +
                        std::string(name, static_cast<std::size_t>(name_len)) + ")");
        ++tensors;
    }
    if (tensors == 0) return fail("the model has no tensors");
    return {};
}

} // namespace murvik
