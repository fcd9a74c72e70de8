// Compiled with -ffp-contract=off: a fused multiply-add would change the last bit of
// the interpolation and of the downmix.
#include "audio/resample.hpp"

#include <cmath>
#include <cstddef>

namespace murvik {

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels) {
    std::vector<float> mono;
    if (channels == 0) {
        return mono;
    }
    const std::size_t n = interleaved.size();
    mono.reserve((n + channels - 1) / channels);
    const float divisor = static_cast<float>(channels);
    for (std::size_t start = 0; start < n; start += channels) {
        const std::size_t end = n - start < channels ? n : start + channels;
        float sum = -0.0f;
        for (std::size_t i = start; i < end; ++i) {
            sum += interleaved[i];
        }
        mono.push_back(sum / divisor);
    }
    return mono;
}

std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t sample_rate) {
    const double ratio = static_cast<double>(sample_rate) / 16000.0;
    const std::size_t n = mono.size();
    const double len = static_cast<double>(n) / ratio;
    // Negative, NaN and (for a rate of 0) infinite lengths all mean there is nothing to
    // interpolate; converting them to an integer would be undefined.
    std::size_t out_len = 0;
    if (std::isfinite(len) && len > 0.0) {
        out_len = static_cast<std::size_t>(len);
    }
    std::vector<float> out;
    out.reserve(out_len);
    for (std::size_t i = 0; i < out_len; ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const auto idx = static_cast<std::size_t>(pos);
        const auto frac = static_cast<float>(pos - static_cast<double>(idx));
        if (idx + 1 < n) {
            const float a = mono[idx] * (1.0f - frac);
            const float b = mono[idx + 1] * frac;
            out.push_back(a + b);
        } else if (idx < n) {
            out.push_back(mono[idx]);
        } else {
            out.push_back(0.0f);
        }
    }
    return out;
}

} // namespace murvik
