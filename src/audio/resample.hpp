#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace murvik {

// One sample per frame: the frame's values summed in order from -0.0 in float and
// divided by the channel count (a short last frame by the full count too). Expects
// channels >= 2.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels);

// Linear interpolation to 16 kHz without filtering, in the exact float/double steps
// that keep results bit-identical across builds.
std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t sample_rate);

} // namespace murvik
