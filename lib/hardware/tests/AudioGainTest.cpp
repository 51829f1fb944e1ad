/*
 * Checks the conversion between decibels and the card's linear gain, in which 128 stands for 0 dB
 * and the value is 10^(dB/20) x 128 cut to an integer. Fixed points come first, then inputs beyond
 * the int32_t range, then the way there and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hardware/AudioGain.h"

namespace {

TEST(AudioGain, DecibelsToHardwareTruncate) {
    const struct {
        double dB;
        int32_t hardware;
    } cases[] = {
        {0.0, 128},
        {6.0, 255},
        {-6.0, 64},
        {-40.0, 1},
        {-60.0, 0},
        {20.0, 1280},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertAudioGainToHardwareValue(c.dB), c.hardware) << c.dB << " dB";
    }
}

TEST(AudioGain, HardwareToDecibels) {
    // 0 and 128 both give 0.0 dB, so 0 cannot survive a round trip; the test of that starts at 1.
    EXPECT_EQ(ConvertHardwareValueToAudioGain(0), 0.0);
    EXPECT_EQ(ConvertHardwareValueToAudioGain(128), 0.0);
    EXPECT_NEAR(ConvertHardwareValueToAudioGain(256), 6.0206, 1e-4);
    EXPECT_NEAR(ConvertHardwareValueToAudioGain(64), -6.0206, 1e-4);
    EXPECT_TRUE(std::isnan(ConvertHardwareValueToAudioGain(-1)));
    EXPECT_TRUE(std::isnan(ConvertHardwareValueToAudioGain(std::numeric_limits<int32_t>::min())));
}

TEST(AudioGain, ValuesThatDoNotFitSaturateInsteadOfOverflowing) {
    const int32_t top = std::numeric_limits<int32_t>::max();
    // 10^(dB/20) x 128 reaches 2^31 at about +144.49 dB.
    EXPECT_LT(ConvertAudioGainToHardwareValue(144.0), top);
    EXPECT_GT(ConvertAudioGainToHardwareValue(144.0), 1'900'000'000);
    EXPECT_EQ(ConvertAudioGainToHardwareValue(144.5), top);
    EXPECT_EQ(ConvertAudioGainToHardwareValue(1e6), top);
    EXPECT_EQ(ConvertAudioGainToHardwareValue(std::numeric_limits<double>::infinity()), top);
    EXPECT_EQ(ConvertAudioGainToHardwareValue(std::numeric_limits<double>::max()), top);
    EXPECT_EQ(ConvertAudioGainToHardwareValue(std::nan("")), 0);
}

// Decibels and back lose at most one step to the truncation, never more, over the whole
// positive range.
TEST(AudioGain, RoundTripLosesAtMostOneStep) {
    // Grows by about a quarter each time: 1, 2, 3, 4, 6, 8. The + 1 keeps it from sticking at 1,
    // and int64_t holds h * 5 near the upper limit.
    for (int64_t h = 1; h <= std::numeric_limits<int32_t>::max(); h = h * 5 / 4 + 1) {
        const int32_t back =
            ConvertAudioGainToHardwareValue(ConvertHardwareValueToAudioGain(int32_t(h)));
        EXPECT_TRUE(back == h || back == h - 1) << h << " came back as " << back;
    }
    // Covers each small value, where one step is a large part of the gain.
    for (int32_t h = 1; h <= 4096; ++h) {
        const int32_t back = ConvertAudioGainToHardwareValue(ConvertHardwareValueToAudioGain(h));
        ASSERT_TRUE(back == h || back == h - 1) << h << " came back as " << back;
    }
}

}  // namespace
