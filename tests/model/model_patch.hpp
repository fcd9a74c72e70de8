/*
 * Test helpers that read a model file into a string, patch single little-endian 32-bit values at
 * known byte offsets, and write the result back. The header fields sit at fixed offsets.
 * tensor_table walks past the mel filters and the length-prefixed vocabulary to record where each
 * tensor's fields lie. The tests pass those offsets to patched to damage one field at a time.
 */
#pragma once

// Reading, patching and writing ggml Whisper model files in tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murvik::test {

// Offsets of the header's fields (after the 4-byte magic, eleven 32-bit values, then the
// mel filters' two sizes).
enum HeaderField : std::size_t {
    kMagic = 0,
    kVocabSize = 4,
    kAudioCtx = 8,
    kAudioState = 12,
    kAudioHead = 16,
    kAudioLayers = 20,
    kTextCtx = 24,
    kTextState = 28,
    kTextHead = 32,
    kTextLayers = 36,
    kMels = 40,
    kFtype = 44,
    kFilterMels = 48,
    kFilterBins = 52,
    // The filter floats start here, directly after the two filter sizes.
    kFilterData = 56,
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads little-endian. bytes.at throws std::out_of_range when the four bytes run past the end.
inline std::int32_t get_i32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    return static_cast<std::int32_t>(v);
}

// Keeps the low 32 bits in two's complement, so -1 is written as four 0xff bytes and 1 << 30 as 00
// 00 00 40.
inline void put_i32(std::string& bytes, std::size_t at, std::int64_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff);
}

// Takes its bytes by value, so the caller's original stays unpatched.
inline std::string patched(std::string bytes, std::size_t at, std::int64_t value) {
    put_i32(bytes, at, value);
    return bytes;
}

// One tensor record of the file: where its fields are.
struct TensorRecord {
    std::size_t start; // n_dims, then the name's length, the type, the dimensions, the name
    std::int32_t n_dims;
    std::size_t name_at;
    std::string name;
    std::size_t data_at;
    std::size_t end;

    std::size_t n_dims_at() const { return start; }
    std::size_t name_len_at() const { return start + 4; }
    std::size_t type_at() const { return start + 8; }
    std::size_t dim_at(int d) const { return start + 12 + 4 * std::size_t(d); }
};

// The tensor table of a well-formed file (f32 and f16 tensors only).
inline std::vector<TensorRecord> tensor_table(std::string_view bytes) {
    std::size_t at = kFilterData + std::size_t(get_i32(bytes, kFilterMels)) *
                                       std::size_t(get_i32(bytes, kFilterBins)) * 4;
    const std::int32_t words = get_i32(bytes, at);
    at += 4;
    for (std::int32_t i = 0; i < words; ++i)
        at += 4 + std::uint32_t(get_i32(bytes, at));
    std::vector<TensorRecord> table;
    while (at < bytes.size()) {
        TensorRecord r{};
        r.start = at;
        r.n_dims = get_i32(bytes, at);
        const auto name_len = std::size_t(get_i32(bytes, at + 4));
        const std::int32_t type = get_i32(bytes, at + 8);
        // Only type 0 (4-byte elements) and type 1 (2-byte elements) have a size known here. Any
        // other type would make the data length, and so every later offset, wrong.
        if (type != 0 && type != 1) throw std::runtime_error("tensor_table: f32 and f16 only");
        std::size_t count = 1;
        for (int d = 0; d < r.n_dims; ++d)
            count *= std::size_t(get_i32(bytes, r.dim_at(d)));
        r.name_at = r.dim_at(r.n_dims);
        r.name = std::string(bytes.substr(r.name_at, name_len));
        r.data_at = r.name_at + name_len;
        // For example, an f32 tensor of shape [64, 1500] holds 96000 elements, so its data takes
        // 384000 bytes.
        r.end = r.data_at + count * (type == 0 ? 4 : 2);
        at = r.end;
        table.push_back(std::move(r));
    }
    return table;
}

// Throws rather than returning null, so a test naming a tensor the table lacks fails with that
// name.
inline const TensorRecord& record_named(const std::vector<TensorRecord>& table,
                                        std::string_view name) {
    for (const auto& r : table)
        if (r.name == name) return r;
    throw std::runtime_error("no tensor " + std::string(name));
}

} // namespace murvik::test
