// The box's gain arithmetic, linked together with the card library's functions of the same
// names.
#include <gtest/gtest.h>

#include <cmath>

#include "converter/BoxGain.h"
#include "hardware/AudioGain.h"

namespace {

// Expected values are 128 * 10^(dB/20), cut to an integer, with dB first held to -12..12. 12 dB
// gives 509.58 and so 509, not 510, and 20 dB gives the same. NAN must land on the low end, 32.
TEST(BoxGain, DecibelsToHardwareValue) {
    struct Case {
        double dB;
        int value;
    };
    const Case cases[] = {{12.0, 509}, {20.0, 509}, {-20.0, 32}, {-12.0, 32},     {0.0, 128},
                          {6.0, 255},  {-6.0, 64},  {NAN, 32},   {INFINITY, 509}, {-INFINITY, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(qmh::converter::ConvertAudioGainToHardwareValue(c.dB), c.value) << c.dB;
    }
}

// The inverse is 20 * log10(value/128) with the value held to 32..511, so 600 reads as 511 and 0
// never reaches the logarithm.
TEST(BoxGain, HardwareValueToDecibels) {
    struct Case {
        int value;
        double dB;
    };
    const Case cases[] = {{509, 11.990}, {511, 12.024}, {600, 12.024}, {128, 0.0},
                          {32, -12.041}, {0, -12.041},  {-5, -12.041}};
    for (const Case& c : cases) {
        EXPECT_NEAR(qmh::converter::ConvertHardwareValueToAudioGain(c.value), c.dB, 0.0005)
            << c.value;
    }
}

TEST(BoxGain, BothPairsInOneProgram) {
    // The unqualified pair does not clamp 20 dB: 128 * 10 is 1280.
    EXPECT_EQ(ConvertAudioGainToHardwareValue(20.0), 1280);
    EXPECT_EQ(ConvertHardwareValueToAudioGain(0), 0.0);
    EXPECT_EQ(qmh::converter::ConvertAudioGainToHardwareValue(20.0), 509);
    EXPECT_NEAR(qmh::converter::ConvertHardwareValueToAudioGain(0), -12.04, 0.005);
}

}  // namespace
