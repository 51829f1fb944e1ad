/*
 * Pins down the numbered video output conversion modes: which ones a card's flag and port words
 * allow, which is the default, which count as down-conversions, and how numbers map to texts. The
 * checks are tables and sweeps over free functions with no shared state, so their order does not
 * matter. Modes up to 4 and modes from 1001 form two groups, and the flags can allow a mode while
 * refusing its counterpart in the other group.
 */
#include <gtest/gtest.h>

#include "hwprefs/VideoOutputConversionMode.h"

namespace {

struct SupportCase {
    VideoOutputConversionMode mode;
    uint32_t flags1, flags2, ports1, ports2;
    bool supported;
};

// Rows for one mode differ by a few bits, to show what a bit does. With 0x8000 alone, mode 1 is
// allowed and 1001 is not; adding 0x10000 (0x18000) reverses both.
TEST(ConversionModes, SupportRules) {
    const SupportCase cases[] = {
        {1, 0x18000, 0, 0, 0, false},  // the hardware twin 1001 is offered instead
        {1, 0x8000, 0, 0, 0, true},
        {1, 0, 0, 0, 0, true},
        {1001, 0x18000, 0, 0, 0, true},
        {1001, 0x8000, 0, 0, 0, false},
        {2, 0x18000, 0, 0, 0, false},
        {2, 0x10000, 0, 0, 0, true},
        {3, 0xB8000, 0, 0, 0, false},  // twin 1005
        {3, 0x8000, 0, 0, 0, true},
        {3, 0x48000, 0, 0, 0, false},  // 0x40000 excluded
        {3, 0, 0, 0, 0, false},
        {0, 0x8000, 0, 0, 0, true},
        {0, 0x48000, 0, 0, 0, false},
        {0, 0, 0, 0, 0, false},
        {4, 0x8000, 0, 0, 0, true},
        {4, 0x48000, 0, 0, 0, false},
        {1003, 0x38000, 0, 0, 0, true},
        {1003, 0x18000, 0, 0, 0, false},
        {1004, 0x2098000, 0, 0x400, 0, false},
        {1004, 0x2098000, 0, 0, 0, true},
        {1004, 0x2098000, 0, 0, 0x400, true},  // the second port word excludes nothing
        {1008, 0xB8000, 1, 0, 0, false},
        {1007, 0xB8000, 1, 0, 0, true},
        {1009, 0xB8000, 0, 0, 0, true},
        {1011, 0xB8000, 0xFFFFFFFF, 0, 0, true},
        {1010, 0x38000, 0, 0, 0, false},
        {5, 0xFFFFFFFF, 0, 0, 0, false},
        {1000, 0xFFFFFFFF, 0, 0, 0, false},
        {1012, 0xFFFFFFFF, 0, 0, 0, false},
        {-1, 0xFFFFFFFF, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        // std::hex stays set on the message, so the ports print in hexadecimal as well; only the
        // mode, streamed before it, is decimal.
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " flags " << std::hex << c.flags1
                                          << "/" << c.flags2 << " ports " << c.ports1);
        EXPECT_EQ(VideoOutputConversionModeSupportedByFlags(c.mode, c.flags1, c.flags2, c.ports1,
                                                            c.ports2),
                  c.supported);
    }
}

// From 0x58000, which gives 1001, dropping 0x10000 leaves 0x48000 and gives 1, while dropping
// 0x40000 leaves 0x18000 and gives 0.
TEST(ConversionModes, Defaults) {
    EXPECT_EQ(DefaultVideoOutputConversionModeForFlags(0, 0), 1);
    EXPECT_EQ(DefaultVideoOutputConversionModeForFlags(0x8000, 0), 0);
    EXPECT_EQ(DefaultVideoOutputConversionModeForFlags(0x18000, 0), 0);
    EXPECT_EQ(DefaultVideoOutputConversionModeForFlags(0x58000, 0), 1001);
    EXPECT_EQ(DefaultVideoOutputConversionModeForFlags(0x48000, 0), 1);
}

TEST(ConversionModes, DownConversions) {
    // The sweep takes in negatives, the gap between 4 and 1001 and numbers past 1011, so accepting
    // any mode beyond the six fails.
    for (int mode = -2; mode < 1100; ++mode) {
        const bool expected =
            mode == 1 || mode == 2 || mode == 1001 || mode == 1002 || mode == 1003 || mode == 1004;
        EXPECT_EQ(IsVideoOutputDownConversionMode(mode), expected) << mode;
    }
}

TEST(ConversionModes, Texts) {
    const std::pair<VideoOutputConversionMode, const char*> texts[] = {
        {0, "Off"},
        {1, "Letterbox 16:9"},
        {2, "Anamorphic"},
        {3, "720pto1080iCrossConversion"},
        {4, "SDAnamorphicTo43CenterCut"},
        {1001, "Hardware Letterbox 16:9"},
        {1002, "Hardware Anamorphic"},
        {1003, "Hardware Center Cut"},
        {1004, "Hardware Down Conversion 2K"},
        {1005, "Hardware Cross Conversion to 720p 1080p"},
        {1006, "Hardware Up Conversion Anamorphic 720p"},
        {1007, "Hardware Up Conversion Anamorphic 1080i"},
        {1008, "Hardware Up Conversion Anamorphic 14:9 to 720p"},
        {1009, "Hardware Up Conversion Anamorphic 14:9 to 1080i"},
        {1010, "Hardware Up Conversion Pillarbox 720p"},
        {1011, "Hardware Up Conversion Pillarbox 1080i"},
    };
    for (const auto& [mode, text] : texts) {
        EXPECT_STREQ(VideoOutputConversionModeToString(mode), text);
        EXPECT_EQ(StringToVideoOutputConversionMode(text), mode);
    }
    // Unknown numbers share the text of mode 0, so turning one into text and back gives 0, not the
    // number.
    for (VideoOutputConversionMode mode : {5, 1000, 1012, -1}) {
        EXPECT_STREQ(VideoOutputConversionModeToString(mode), "Off");
    }
    EXPECT_EQ(StringToVideoOutputConversionMode("off"), 0);
    EXPECT_EQ(StringToVideoOutputConversionMode("Hardware Center Cut"), 1003);
    // One trailing blank turns 1003 into 0, so the match covers the whole text.
    EXPECT_EQ(StringToVideoOutputConversionMode("Hardware Center Cut "), 0);
}

}  // namespace
