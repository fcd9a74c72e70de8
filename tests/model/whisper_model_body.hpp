#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murvik::test {

// A whole ggml Whisper model of the real layout, as small as the loader takes: one head,
// one layer on each side, no vocabulary words, every tensor's data the byte `fill`. Its
// width grows in steps of 8 until the file has at least `min_bytes` (the smallest is about
// 0.9 MB). Types: f16 weights and convolutions, f32 for the rest.
inline std::string whisper_model_body(std::size_t min_bytes = 0, char fill = 'w') {
    constexpr int f32 = 0, f16 = 1;
    constexpr std::int64_t vocab = 51865, mels = 80;
    std::string out;
    std::size_t size = 0;
    bool dry = true; // only counting, until the width is found
    auto i32 = [&](std::int64_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xff));
    };
    std::string data; // the file, once the width is known
    for (std::int64_t s = 8;; s += 8) {
        out.clear();
        size = 0;
        auto tensor = [&](const std::string& name, int type, const std::vector<std::int64_t>& ne) {
            i32(static_cast<std::int64_t>(ne.size()));
            i32(static_cast<std::int64_t>(name.size()));
            i32(type);
            std::size_t count = 1;
            for (auto n : ne) {
                i32(n);
                count *= static_cast<std::size_t>(n);
            }
            out += name;
            const std::size_t bytes = count * (type == f32 ? 4 : 2);
            size += out.size() + bytes;
            if (!dry) {
                data += out;
                data.append(bytes, fill);
            }
            out.clear();
        };
        auto attention = [&](const std::string& p, const std::string& attn, const std::string& ln) {
            tensor(p + ln + ".weight", f32, {s});
            tensor(p + ln + ".bias", f32, {s});
            for (const char* w : {".query", ".key", ".value", ".out"}) {
                tensor(p + attn + w + ".weight", f16, {s, s});
                if (std::string(w) != ".key") tensor(p + attn + w + ".bias", f32, {s});
            }
        };
        auto mlp = [&](const std::string& p) {
            tensor(p + "mlp_ln.weight", f32, {s});
            tensor(p + "mlp_ln.bias", f32, {s});
            tensor(p + "mlp.0.weight", f16, {s, 4 * s});
            tensor(p + "mlp.0.bias", f32, {4 * s});
            tensor(p + "mlp.2.weight", f16, {4 * s, s});
            tensor(p + "mlp.2.bias", f32, {s});
        };

        i32(0x67676d6c);
        for (std::int64_t v : {vocab, std::int64_t{1500}, s, std::int64_t{1}, std::int64_t{1},
                               std::int64_t{448}, s, std::int64_t{1}, std::int64_t{1}, mels,
                               std::int64_t{1}})
            i32(v);
        i32(mels); // mel filters: 80 x 201 floats
        i32(201);
        out.append(mels * 201 * 4, '\0');
        i32(0); // no words: the engine names every token itself
        size += out.size();
        if (!dry) data += out;
        out.clear();

        tensor("encoder.positional_embedding", f32, {s, 1500});
        tensor("encoder.conv1.weight", f16, {3, mels, s});
        tensor("encoder.conv1.bias", f32, {1, s});
        tensor("encoder.conv2.weight", f16, {3, s, s});
        tensor("encoder.conv2.bias", f32, {1, s});
        tensor("encoder.ln_post.weight", f32, {s});
        tensor("encoder.ln_post.bias", f32, {s});
        mlp("encoder.blocks.0.");
        attention("encoder.blocks.0.", "attn", "attn_ln");
        tensor("decoder.positional_embedding", f32, {s, 448});
        tensor("decoder.token_embedding.weight", f16, {s, vocab});
        mlp("decoder.blocks.0.");
        attention("decoder.blocks.0.", "attn", "attn_ln");
        attention("decoder.blocks.0.", "cross_attn", "cross_attn_ln");
        tensor("decoder.ln.weight", f32, {s});
        tensor("decoder.ln.bias", f32, {s});
        if (!dry) return data;
        if (size >= min_bytes) {
            dry = false;
            s -= 8; // the same width again, for real
        }
    }
}

} // namespace murvik::test
