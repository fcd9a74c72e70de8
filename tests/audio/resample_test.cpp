#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "audio/resample.hpp"

namespace murvik {
namespace {

// Bitwise float comparison, so that -0.0 and +0.0 differ and NaN fails.
void expect_bits(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "at " << i;
        EXPECT_EQ(std::signbit(actual[i]), std::signbit(expected[i])) << "sign at " << i;
    }
}

TEST(Downmix, Table) {
    struct Case {
        const char* what;
        std::vector<float> in;
        std::uint16_t channels;
        std::vector<float> out;
    };
    const Case cases[] = {
        {"short last chunk is divided by the full count", {0.5f, 0.25f, 1.0f}, 2, {0.375f, 0.5f}},
        {"three channels", {1.0f, 2.0f, 3.0f, -3.0f, 0.0f, 0.0f}, 3, {2.0f, -1.0f}},
        // Summed in order in float: 1 + 1e8 rounds back to 1e8. A wider or reordered sum
        // would give 1/3.
        {"in-order float sum", {1.0f, 1e8f, -1e8f}, 3, {0.0f}},
        {"sum starts from -0.0", {-0.0f, -0.0f}, 2, {-0.0f}},
        {"+0.0 wins over -0.0", {-0.0f, 0.0f}, 2, {0.0f}},
        {"empty", {}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_bits(downmix_to_mono(c.in, c.channels), c.out);
    }
}

TEST(Resample, Table) {
    std::vector<float> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(0.1f * static_cast<float>(i + 1));
    struct Case {
        const char* what;
        std::vector<float> in;
        std::uint32_t rate;
        std::vector<float> out;
    };
    const Case cases[] = {
        {"48 kHz keeps every third sample", nine, 48000, {nine[0], nine[3], nine[6]}},
        {"48 kHz, two frames: nothing", {0.5f, 0.5f}, 48000, {}},
        {"empty", {}, 44100, {}},
        // Upsampling: the last position has no right neighbour and takes s[idx] as is.
        {"8 kHz interpolates and keeps the tail",
         {1.0f, 0.0f, -1.0f},
         8000,
         {1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -1.0f}},
        {"rate 0 gives nothing", {1.0f, 2.0f}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_bits(resample_to_16k(c.in, c.rate), c.out);
    }
}

TEST(Resample, FractionalRatioUsesFloatWeights) {
    std::vector<float> in(100, 0.0f);
    in[2] = 0.3f;
    in[3] = -0.7f;
    const auto out = resample_to_16k(in, 44100);
    ASSERT_EQ(out.size(), 36u);
    // pos 2.75625, frac narrowed to float 0x1.833334p-1; each product and the sum
    // rounded to float (computed independently of this code).
    EXPECT_EQ(out[1], -0x1.d33334p-2f);
    EXPECT_EQ(out[0], 0.0f);
}

} // namespace
} // namespace murvik
