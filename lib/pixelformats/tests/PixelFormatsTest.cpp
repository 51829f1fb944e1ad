// The pixel-format table against the sizes and codes the formats are defined by.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pixelformats/PixelFormats.h"

namespace qmh::pixelformats {
namespace {

TEST(PixelFormatsTest, CodesAreTheirFourCharactersAndUnique) {
    std::set<uint32_t> codes;
    std::set<std::string_view> names;
    for (const PixelFormat& f : kPixelFormats) {
        EXPECT_TRUE(codes.insert(f.code).second) << f.code;
        // Comparing addresses also catches a repeated code, since the lookup stops at the first
        // match and would return the earlier row.
        EXPECT_EQ(find(f.code), &f);
        if (f.fourCC.empty()) {
            EXPECT_EQ(f.code, 32u);
        } else {
            ASSERT_EQ(f.fourCC.size(), 4u);
            // fourCc takes an array of exactly five chars, so the view is copied out with a
            // terminator; the size assertion above keeps the four indexes in range.
            char text[5] = {f.fourCC[0], f.fourCC[1], f.fourCC[2], f.fourCC[3], 0};
            EXPECT_EQ(fourCc(text), f.code) << f.fourCC;
        }
        if (!f.name.empty()) {
            EXPECT_TRUE(names.insert(f.name).second) << f.name;
        }
    }
    // Three of the twelve rows (yuvA, v212, r212) have an empty name and were skipped.
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(find(fourCc("abcd")), nullptr);
}

struct RowCase {
    uint32_t format;
    uint32_t width;
    uint64_t packed;
    uint64_t allocated;
};

TEST(PixelFormatsTest, RowBytesPackedAndAllocated) {
    // v210 at 1280 pixels takes 214 groups of 16 bytes, 3424 packed, which the 128-byte alignment
    // raises to 3456. The last row has an unknown code and gets 4 bytes a pixel.
    const RowCase cases[] = {
        {qmhFormat8BitYUV, 720, 1440, 1440},   {qmhFormat8BitYUV, 1920, 3840, 3840},
        {qmhFormat8BitYUV, 3, 6, 8},           {qmhFormat8BitYUV, 1, 2, 4},
        {qmhFormat10BitYUV, 720, 1920, 1920},  {qmhFormat10BitYUV, 1920, 5120, 5120},
        {qmhFormat10BitYUV, 1280, 3424, 3456}, {qmhFormat10BitYUV, 1, 16, 128},
        {qmhFormat10BitYUV, 49, 144, 256},     {qmhFormat8BitARGB, 720, 2880, 2880},
        {qmhFormat8BitBGRA, 1920, 7680, 7680}, {qmhFormat10BitRGB, 720, 2880, 3072},
        {qmhFormat10BitRGB, 64, 256, 256},     {qmhFormat10BitRGB, 65, 260, 512},
        {qmhFormat10BitRGBX, 7, 28, 28},       {qmhFormat10BitYUVA, 720, 2880, 2880},
        {qmhFormat16BitYUV, 720, 2880, 2880},  {qmhFormat16BitRGB, 2048, 12288, 12288},
        {fourCc("abcd"), 10, 40, 40},
    };
    for (const RowCase& c : cases) {
        EXPECT_EQ(packedRowBytes(c.format, c.width), c.packed) << c.format << " " << c.width;
        EXPECT_EQ(rowBytesForFormat(c.format, c.width), c.allocated) << c.format << " " << c.width;
    }
    // Evaluated at compile time: 342 groups make 5472 bytes, raised to 43 * 128.
    static_assert(rowBytesForFormat(qmhFormat10BitYUV, 2048) == 5504);
}

TEST(PixelFormatsTest, SamplesOfARow) {
    EXPECT_EQ(rowSamples(*find(qmhFormat8BitYUV), 1920), 3840u);
    EXPECT_EQ(rowSamples(*find(qmhFormat10BitYUV), 1920), 3840u);
    // 3424 bytes * 3 / 4 gives 8 samples more than the 2560 of the visible pixels, because 214
    // groups hold 1284 pixels.
    EXPECT_EQ(rowSamples(*find(qmhFormat10BitYUV), 1280), 2568u);  // whole groups
    EXPECT_EQ(rowSamples(*find(qmhFormat8BitARGB), 720), 2880u);
}

}  // namespace
}  // namespace qmh::pixelformats
