/*
 * Checks the display mode table in two ways. Sample rows are compared word for word, and then
 * rules that tie the columns together are tested across the table: flag membership, companion
 * modes, line totals, frame rates and line offsets. Most loops collect the modes that match or
 * deviate and compare the whole collection, so a new or changed row must fit these rules or be
 * added to the expected sets.
 */
#include "hardware/DisplayModes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace {

using Row = std::array<uint32_t, 15>;

// Copies the description as fifteen 32-bit words, so a row can be compared and printed as one
// value. The words follow the order of the fields in memory, so reordering, adding or resizing
// fields in the struct upsets the expected rows.
Row asRow(const DisplayModeDescription& d) {
    Row r;
    std::memcpy(r.data(), &d, sizeof r);
    return r;
}

// A few rows of each family, as the mode table states them.
TEST(DisplayModes, RowsOfEachFamily) {
    struct Case {
        uint32_t mode;
        Row row;
    };
    // The last word of a row is its companion mode. Mode 9, at 1920 by 1080, names mode 29, which
    // is 1920 by 2160 at the same rate; 50, the unrecognised mode, stands for no companion.
    const Case cases[] = {
        {0, {720, 486, 0x001DF852, 30000, 1001, 0x9, 525, 3, 17, 2, 17, 3, 0, 0, 50}},
        {2, {720, 576, 0x00190000, 25000, 1000, 0x1, 625, 0, 22, 2, 23, 2, 0, 0, 50}},
        {3, {720, 486, 0x003BF0A4, 60000, 1001, 0x3, 525, 0, 33, 6, 0, 0, 0, 0, 50}},
        {6, {1920, 1080, 0x0017F9DB, 24000, 1001, 0x6, 1125, 0, 20, 3, 20, 2, 41, 4, 50}},
        {9, {1920, 1080, 0x001DF852, 30000, 1001, 0x2, 1125, 0, 20, 3, 20, 2, 41, 4, 29}},
        {11, {1920, 1080, 0x00190000, 25000, 1000, 0x0, 1125, 0, 20, 3, 20, 2, 0, 0, 31}},
        {14, {1920, 1080, 0x00320000, 50000, 1000, 0x2, 1125, 0, 41, 4, 0, 0, 41, 4, 50}},
        {18, {1280, 720, 0x003BF0A4, 60000, 1001, 0x2, 750, 0, 25, 5, 0, 0, 25, 5, 35}},
        {21, {2048, 1556, 0x00180000, 24000, 1000, 0x2, 1650, 0, 15, 32, 15, 32, 25, 5, 50}},
        {25, {2048, 1080, 0x00190000, 25000, 1000, 0x2, 1125, 0, 20, 3, 20, 2, 41, 4, 48}},
        {29, {1920, 2160, 0x001DF852, 30000, 1001, 0x12, 2250, 0, 40, 6, 40, 4, 82, 8, 50}},
        {33, {1920, 2160, 0x001E0000, 30000, 1000, 0x10, 2250, 0, 40, 6, 40, 4, 0, 0, 50}},
        {36, {1280, 1440, 0x003C0000, 60000, 1000, 0x12, 1500, 0, 50, 10, 0, 0, 50, 10, 50}},
        {37, {2432, 1366, 0x00180000, 24000, 1000, 0x6, 1366, 0, 0, 0, 0, 0, 0, 0, 50}},
        {41, {3840, 2160, 0x001DF852, 30000, 1001, 0x22, 2205, 0, 20, 3, 20, 2, 41, 4, 50}},
        {43, {4096, 2160, 0x0017F9DB, 24000, 1001, 0x22, 2205, 0, 20, 3, 20, 2, 41, 4, 50}},
        {46, {2048, 2160, 0x0017F9DB, 24000, 1001, 0x12, 2250, 0, 40, 6, 40, 4, 82, 8, 50}},
        {49, {2048, 1112, 0x00180000, 24000, 1000, 0x6, 1112, 0, 0, 0, 0, 0, 0, 0, 50}},
        {50, {0, 0, 0x00010000, 1000, 1000, 0x0, 50, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asRow(gQuillmarshModeDescriptions[c.mode]), c.row) << "mode " << c.mode;
    }
}

// Both ends are included, so range(0, 4) holds five modes.
std::set<uint32_t> range(uint32_t first, uint32_t last) {
    std::set<uint32_t> s;
    for (uint32_t i = first; i <= last; ++i) {
        s.insert(i);
    }
    return s;
}

std::set<uint32_t> unionOf(std::initializer_list<std::set<uint32_t>> parts) {
    std::set<uint32_t> s;
    for (const auto& p : parts) {
        s.insert(p.begin(), p.end());
    }
    return s;
}

// Each flag bit is carried by exactly the rows the flag table names, and no other bit is set.
TEST(DisplayModes, FlagFamilies) {
    struct Family {
        uint32_t bit;
        std::set<uint32_t> rows;
    };
    // A mode appears in one family for each of its bits: mode 6 has flags 0x6 and so is listed
    // under both 0x2 and 0x4, and mode 0 with 0x9 under 0x1 and 0x8.
    const Family families[] = {
        {0x1, range(0, 4)},
        {0x2, unionOf({range(3, 10), range(14, 30), range(34, 49)})},
        {0x4, {6, 37, 49}},
        {0x8, {0, 1}},
        {ModeFlagDoubleHeight, unionOf({range(26, 36), range(46, 48)})},
        {ModeFlag4K, range(38, 45)},
    };
    uint32_t known = 0;
    for (const Family& f : families) {
        std::set<uint32_t> carrying;
        for (uint32_t m = 0; m < kDisplayModeCount; ++m) {
            if (gQuillmarshModeDescriptions[m].flags & f.bit) {
                carrying.insert(m);
            }
        }
        // Comparing whole sets catches a row that lacks the bit as well as one that carries it
        // wrongly.
        EXPECT_EQ(carrying, f.rows) << "flag 0x" << std::hex << f.bit;
        known |= f.bit;
    }
    // `known` now holds the union of the tested bits, so a flag added to the table without a
    // family here fails for the modes that carry it.
    for (uint32_t m = 0; m < kDisplayModeCount; ++m) {
        EXPECT_EQ(gQuillmarshModeDescriptions[m].flags & ~known, 0u) << "mode " << m;
    }
    EXPECT_EQ(ModeFlagDoubleHeight, 0x10u);
    EXPECT_EQ(ModeFlag4K, 0x20u);
}

// A companion is the double-height form of its mode: same width and rate, twice the lines.
// Each double-height mode is the companion of exactly one mode.
TEST(DisplayModes, CompanionsAreDoubleHeightForms) {
    // A multiset keeps duplicates: if two modes named the same companion, it would appear twice
    // and no longer equal the list of double-height modes. A plain set would hide that.
    std::multiset<uint32_t> companions;
    for (uint32_t m = 0; m < kDisplayModeUnrecognised; ++m) {
        const DisplayModeDescription& d = gQuillmarshModeDescriptions[m];
        if (d.companionMode == kDisplayModeUnrecognised) {
            continue;
        }
        // Has to stop the test here, because the value is used as a table index on the next line.
        ASSERT_LT(d.companionMode, kDisplayModeUnrecognised) << "mode " << m;
        const DisplayModeDescription& c = gQuillmarshModeDescriptions[d.companionMode];
        EXPECT_TRUE(c.flags & ModeFlagDoubleHeight) << "mode " << m;
        EXPECT_EQ(c.width, d.width) << "mode " << m;
        EXPECT_EQ(c.height, 2 * d.height) << "mode " << m;
        EXPECT_EQ(c.frameRate, d.frameRate) << "mode " << m;
        EXPECT_EQ(c.timeScale, d.timeScale) << "mode " << m;
        EXPECT_EQ(c.frameDuration, d.frameDuration) << "mode " << m;
        // Links are one step deep: a companion has no companion of its own.
        EXPECT_EQ(c.companionMode, kDisplayModeUnrecognised) << "mode " << m;
        companions.insert(d.companionMode);
    }
    std::multiset<uint32_t> doubleHeight;
    for (uint32_t m = 0; m < kDisplayModeCount; ++m) {
        if (gQuillmarshModeDescriptions[m].flags & ModeFlagDoubleHeight) {
            doubleHeight.insert(m);
        }
    }
    EXPECT_EQ(companions, doubleHeight);
    // The unrecognised mode alone has 0 as its companion.
    EXPECT_EQ(gQuillmarshModeDescriptions[kDisplayModeUnrecognised].companionMode, 0u);
}

// Active lines and blanking add up to the total, for the fields and for the progressive
// frame. The 1556-line rows carry a frame blanking that does not.
TEST(DisplayModes, BlankingAddsUpToTotalLines) {
    std::vector<uint32_t> fieldMismatch, frameMismatch;
    for (uint32_t m = 0; m < kDisplayModeUnrecognised; ++m) {
        const DisplayModeDescription& d = gQuillmarshModeDescriptions[m];
        const uint32_t fields = d.field1BlankingBefore + d.field1BlankingAfter +
                                d.field2BlankingBefore + d.field2BlankingAfter;
        // For mode 0 this is 486 + 17 + 2 + 17 + 3 = 525. Progressive modes keep their blanking in
        // the first field's columns and zero in the second's, as mode 3 does with 486 + 33 + 6 =
        // 525.
        if (d.height + fields != d.totalLines) {
            fieldMismatch.push_back(m);
        }
        const uint32_t frame = d.frameBlankingBefore + d.frameBlankingAfter;
        // Zero means that the row states no frame blanking, so there is nothing to add up. Mode 9
        // gives 1080 + 41 + 4 = 1125, while mode 21 gives 1556 + 25 + 5 = 1586 against 1650 and
        // lands in the list of exceptions.
        if (frame != 0 && d.height + frame != d.totalLines) {
            frameMismatch.push_back(m);
        }
    }
    EXPECT_EQ(fieldMismatch, std::vector<uint32_t>{});
    EXPECT_EQ(frameMismatch, (std::vector<uint32_t>{20, 21, 22}));
}

// The 16.16 rate is the table's own value: the rounded decimal rate (59.94, not 60000 / 1001).
// It agrees with timeScale / frameDuration to the precision of those decimals.
TEST(DisplayModes, FrameRateMatchesTimeBase) {
    for (uint32_t m = 0; m < kDisplayModeCount; ++m) {
        const DisplayModeDescription& d = gQuillmarshModeDescriptions[m];
        ASSERT_NE(d.frameDuration, 0u);
        // The tolerance has to cover the rounding: 60000 / 1001 is about 59.94006 and the table's
        // value about 59.94000, a difference of some 0.00006.
        EXPECT_NEAR(d.frameRate / 65536.0, double(d.timeScale) / d.frameDuration, 1e-4)
            << "mode " << m;
    }
    EXPECT_EQ(gQuillmarshModeDescriptions[18].frameRate, 3928228u);  // round(59.94 * 65536)
}

TEST(DisplayModes, LineNumberOffsetOnlyIn525LineInterlaced) {
    for (uint32_t m = 0; m < kDisplayModeCount; ++m) {
        // Modes 0 and 1 alone have the offset of 3; mode 3 also has 525 total lines but carries 0.
        EXPECT_EQ(gQuillmarshModeDescriptions[m].lineNumberOffset, m <= 1 ? 3u : 0u)
            << "mode " << m;
    }
    static_assert(kDisplayModeCount <= 64, "each mode needs a bit of supportedDisplayModes");
}

}  // namespace
