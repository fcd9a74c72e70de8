#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murvik::test {

// A small file with the layout of a ggml Whisper model (magic, hyper-parameters, mel
// filters, vocabulary, tensor records of several types). Its last tensor grows until the
// file has at least `min_bytes`; `fill` is the byte of every tensor's data.
inline std::string whisper_model_body(std::size_t min_bytes = 0, char fill = 'w') {
    std::string out;
    auto i32 = [&](std::int64_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xff));
    };
    auto tensor = [&](const std::string& name, const std::vector<std::int64_t>& ne, int type,
                      std::size_t bytes) {
        i32(static_cast<std::int64_t>(ne.size()));
        i32(static_cast<std::int64_t>(name.size()));
        i32(type);
        for (auto n : ne)
            i32(n);
        out += name;
        out.append(bytes, fill);
    };
    i32(0x67676d6c);
    for (int v : {51865, 1500, 16, 2, 1, 448, 16, 2, 1, 80, 1})
        i32(v);
    i32(2); // mel filters: 2 x 3 floats
    i32(3);
    out.append(2 * 3 * 4, '\0');
    const std::string words[] = {"a", " b", "cd"};
    i32(3);
    for (const auto& w : words) {
        i32(static_cast<std::int64_t>(w.size()));
        out += w;
    }
    tensor("encoder.ln_post.weight", {16}, 0, 16 * 4);         // F32
    tensor("encoder.conv1.weight", {3, 2, 16}, 1, 3 * 2 * 16 * 2); // F16
    tensor("decoder.blocks.0.mlp.0.weight", {32, 2}, 8, 2 * 34);  // Q8_0
    const std::string last = "decoder.ln.bias";
    const std::size_t head = out.size() + 4 * 4 + last.size();
    const std::size_t floats = min_bytes > head + 4 ? (min_bytes - head + 3) / 4 : 1;
    tensor(last, {static_cast<std::int64_t>(floats)}, 0, floats * 4);
    return out;
}

} // namespace murvik::test
