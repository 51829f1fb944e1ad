// The conversion arithmetic at its edge values, through the vector pipelines and the
// scalar reference alike.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "ConversionTestSupport.h"
#include "pixelconversion/Reference.h"

namespace QMH::PixelConversion {
namespace {

using testing::convert;
using Bytes = std::array<uint8_t, 4>;

// A row of `width` pixels all made of one value: Y, Cb, Cr for Y'CbCr formats, the four
// bytes of a pixel for ARGB and 'BGRA'.
std::vector<uint8_t> uniformRow(uint32_t format, uint32_t width, std::array<int, 4> v) {
    std::vector<uint8_t> row(testing::sourcePixelBytes(format, width));
    if (format == qmhFormat8BitYUV) {
        for (uint32_t i = 0; i < width; ++i) {
            row[2 * i] = uint8_t(i % 2 == 0 ? v[1] : v[2]);
            row[2 * i + 1] = uint8_t(v[0]);
        }
    } else if (format == qmhFormat10BitYUV) {
        // Samples in block order: Cb Y Cr Y Cb Y Cr Y ...
        for (uint32_t n = 0; n < row.size() / 4 * 3; ++n) {
            const int value = n % 2 == 1 ? v[0] : (n % 4 == 0 ? v[1] : v[2]);
            uint32_t word;
            std::memcpy(&word, &row[4 * (n / 3)], 4);
            word |= uint32_t(value) << (10 * (n % 3));
            std::memcpy(&row[4 * (n / 3)], &word, 4);
        }
    } else {
        for (uint32_t i = 0; i < width; ++i) {
            for (int b = 0; b < 4; ++b) {
                row[4 * i + b] = uint8_t(v[b]);
            }
        }
    }
    return row;
}

struct EdgeCase {
    const char* name;
    uint32_t format;
    std::array<int, 4> pixel;
    Bytes even, odd;
};

const EdgeCase kEdgeCases[] = {
    {"8-bit white",
     qmhFormat8BitYUV,
     {235, 128, 128},
     {0x3F, 0xBF, 0xEF, 0xFB},
     {0x3F, 0xBF, 0xEF, 0xFB}},
    {"8-bit black", qmhFormat8BitYUV, {16, 128, 128}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"8-bit luma 255",
     qmhFormat8BitYUV,
     {255, 128, 128},
     {0x3F, 0xFF, 0xFF, 0xFF},
     {0x3F, 0xFF, 0xFF, 0xFF}},
    {"8-bit luma 128",
     qmhFormat8BitYUV,
     {128, 128, 128},
     {0x20, 0x98, 0x26, 0x09},
     {0x20, 0x98, 0x26, 0x09}},
    {"10-bit white",
     qmhFormat10BitYUV,
     {940, 512, 512},
     {0x3F, 0xBF, 0xEF, 0xFB},
     {0x3F, 0xBF, 0xEF, 0xFB}},
    {"10-bit black", qmhFormat10BitYUV, {64, 512, 512}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"10-bit luma 1023",
     qmhFormat10BitYUV,
     {1023, 512, 512},
     {0x3F, 0xFF, 0xFF, 0xFF},
     {0x3F, 0xFF, 0xFF, 0xFF}},
    {"8-bit parity",
     qmhFormat8BitYUV,
     {200, 30, 150},
     {0x3F, 0x9D, 0xF8, 0x09},
     {0x3F, 0xAD, 0xF4, 0x08}},
    {"10-bit parity",
     qmhFormat10BitYUV,
     {800, 120, 600},
     {0x3F, 0x9D, 0xF8, 0x09},
     {0x3F, 0xAD, 0xF4, 0x08}},
    {"8-bit saturated red",
     qmhFormat8BitYUV,
     {63, 102, 240},
     {0x3F, 0xF0, 0, 0},
     {0x3F, 0xF0, 0, 0}},
    {"ARGB",
     qmhFormat8BitARGB,
     {0xFF, 10, 20, 30},
     {0x02, 0x81, 0x40, 0x78},
     {0x02, 0x81, 0x40, 0x78}},
    {"ARGB alpha dropped",
     qmhFormat8BitARGB,
     {0x00, 10, 20, 30},
     {0x02, 0x81, 0x40, 0x78},
     {0x02, 0x81, 0x40, 0x78}},
    {"BGRA",
     qmhFormat8BitBGRA,
     {30, 20, 10, 0xFF},
     {0x02, 0x81, 0x40, 0x78},
     {0x02, 0x81, 0x40, 0x78}},
    {"BGRA alpha dropped",
     qmhFormat8BitBGRA,
     {30, 20, 10, 0x12},
     {0x02, 0x81, 0x40, 0x78},
     {0x02, 0x81, 0x40, 0x78}},
};

TEST(Arithmetic, EdgeValues) {
    // 24 pixels is whole steps of every pipeline; 10 and 2 end in a tail step.
    for (const EdgeCase& c : kEdgeCases) {
        for (uint32_t width : {24u, 10u, 2u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", width " << width);
            const std::vector<uint8_t> src = uniformRow(c.format, width, c.pixel);
            std::vector<uint8_t> simd(4 * width), reference(4 * width);
            convert(c.format, src.data(), int32_t(src.size()), simd.data(), int32_t(simd.size()),
                    width, 1);
            ASSERT_TRUE(reference::convertRow(c.format, src.data(), width, reference.data()));
            for (uint32_t i = 0; i < width; ++i) {
                const Bytes expected = i % 2 == 0 ? c.even : c.odd;
                EXPECT_EQ(0, std::memcmp(&simd[4 * i], expected.data(), 4)) << "pixel " << i;
                EXPECT_EQ(0, std::memcmp(&reference[4 * i], expected.data(), 4)) << "pixel " << i;
            }
        }
    }
}

// Every (Cb, Cr) on an even and on an odd pixel, against the reference: a frame a Cb, a row a
// Cr, the pairs of a row running through lumas with the row's chroma (so each odd pixel's mean
// chroma is the same). 8-bit samples take every luma; 10-bit ones 18 a row, 57 apart and
// moved by the Cb, so that every luma is met. SSE2 and, where present, AVX2 and AVX-512.
TEST(Arithmetic, EverySampleTripleOfTheSweepMatchesTheReference) {
    struct Sweep {
        const char* name;
        uint32_t format;
        int bits;
        uint32_t pairs;  // a row
    };
    const Sweep sweeps[] = {{"2vuy", qmhFormat8BitYUV, 8, 256},
                            {"v210", qmhFormat10BitYUV, 10, 18}};
    struct Unmask {
        ~Unmask() { qmh::kernels::maskCpuFeatures(~0u); }
    } const unmask;
    for (const Sweep& sweep : sweeps) {
        const int levels = 1 << sweep.bits;
        const uint32_t width = 2 * sweep.pairs, height = uint32_t(levels);
        const uint32_t rowBytes = testing::sourcePixelBytes(sweep.format, width);
        std::vector<uint8_t> src(std::size_t(rowBytes) * height), out(4 * width * height);
        std::vector<uint32_t> expected(std::size_t(width) * height);  // [cr][pixel] of the Cb
        for (int cb = 0; cb < levels; ++cb) {
            for (int cr = 0; cr < levels; ++cr) {
                uint8_t* row = &src[std::size_t(cr) * rowBytes];
                for (uint32_t p = 0; p < sweep.pairs; ++p) {
                    const int y = sweep.bits == 8 ? int(p) : (cb + 57 * int(p)) % levels;
                    const int samples[4] = {cb, y, cr, y};
                    for (unsigned n = 0; n < 4; ++n) {
                        if (sweep.bits == 8) {
                            row[4 * p + n] = uint8_t(samples[n]);
                        } else {
                            detail::setV210Sample(row + 16 * (p / 3), 4 * (p % 3) + n,
                                                  uint32_t(samples[n]));
                        }
                    }
                    for (uint32_t odd = 0; odd < 2; ++odd) {
                        expected[std::size_t(cr) * width + 2 * p + odd] = reference::r210Word(
                            reference::yCbCrToRgb(sweep.bits, odd, cb, y, cr, y));
                    }
                }
            }
            for (uint32_t mask :
                 {qmh::kernels::kCpuSse2,
                  qmh::kernels::kCpuSse2 | qmh::kernels::kCpuSsse3 | qmh::kernels::kCpuAvx2, ~0u}) {
                qmh::kernels::maskCpuFeatures(mask);
                convert(sweep.format, src.data(), int32_t(rowBytes), out.data(), int32_t(4 * width),
                        width, height);
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const uint8_t* o = &out[4 * i];
                    const uint32_t word =
                        uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
                    ASSERT_EQ(word, expected[i])
                        << sweep.name << ", mask " << mask << ", Cb " << cb << ", Cr " << i / width
                        << ", pair " << (i % width) / 2 << (i % 2 ? ", odd" : ", even") << " pixel";
                }
            }
        }
    }
}

TEST(Arithmetic, OddPixelChromaIsRoundedUpMean) {
    // Cb0 = 100 and Cb2 = 103 give pixel 1 the Cb 102 (Cr likewise 20 and 23 give 22).
    const uint8_t row[8] = {100, 80, 20, 90, 103, 70, 23, 60};
    uint8_t out[16];
    convert(qmhFormat8BitYUV, row, 8, out, 16, 4, 1);
    const uint32_t word = reference::r210Word(reference::yCbCrToRgb(8, true, 102, 80, 22, 90));
    const Bytes expected{uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8),
                         uint8_t(word)};
    EXPECT_EQ(0, std::memcmp(out + 4, expected.data(), 4));
}

// The last odd pixel of a row keeps its own pair, whatever follows the row.
TEST(Arithmetic, RowEndRuleIgnoresBytesAfterTheRow) {
    std::mt19937 rng(7);
    const Bytes expected{0x2A, 0x06, 0x40, 0x6C};  // Cb 90, Y 100, Cr 160, Y 110: odd pixel
    for (uint32_t width : {2u, 8u, 10u, 16u, 18u}) {
        for (int fill : {0x00, 0xFF, 0x80}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << ", fill " << fill);
            std::vector<uint8_t> src(2 * width + 16, uint8_t(fill));
            testing::fillRandom(src.data(), 2 * width - 4, rng);
            const uint8_t lastPair[4] = {90, 100, 160, 110};
            std::memcpy(&src[2 * width - 4], lastPair, 4);
            std::vector<uint8_t> out(4 * width);
            convert(qmhFormat8BitYUV, src.data(), int32_t(src.size()), out.data(),
                    int32_t(out.size()), width, 1);
            EXPECT_EQ(0, std::memcmp(&out[4 * (width - 1)], expected.data(), 4));
        }
    }
}

TEST(Arithmetic, V210RowEndTakesThePairBeforeWhateverFillsTheLastBlock) {
    // 2048 pixels: 170 steps of 12, then 8 pixels from the last two blocks, whose samples
    // past pixel 2047 carry no picture.
    std::mt19937 rng(11);
    const uint32_t width = 2048;
    const uint32_t bytes = testing::sourcePixelBytes(qmhFormat10BitYUV, width);
    std::vector<uint8_t> a(bytes);
    testing::fillRandom(a.data(), bytes, rng);
    std::vector<uint8_t> b = a;
    // Pixels 2046-2051 are the last block; samples 4-11 of it belong to pixels 2048 up.
    uint8_t* lastBlock = &b[bytes - 16];
    for (unsigned n = 4; n < 12; ++n) {
        detail::setV210Sample(lastBlock, n, n % 2 ? 1023 : 0);
    }
    std::vector<uint8_t> outA(4 * width), outB(4 * width);
    convert(qmhFormat10BitYUV, a.data(), int32_t(bytes), outA.data(), int32_t(4 * width), width, 1);
    convert(qmhFormat10BitYUV, b.data(), int32_t(bytes), outB.data(), int32_t(4 * width), width, 1);
    EXPECT_EQ(outA, outB);
    const uint8_t* block = &a[bytes - 16];
    const uint32_t word = reference::r210Word(reference::yCbCrToRgb(
        10, true, int(detail::v210Sample(block, 0)), int(detail::v210Sample(block, 1)),
        int(detail::v210Sample(block, 2)), int(detail::v210Sample(block, 3))));
    const Bytes expected{uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8),
                         uint8_t(word)};
    EXPECT_EQ(0, std::memcmp(&outA[4 * 2047], expected.data(), 4));
}

TEST(Arithmetic, V210IgnoresTheTopTwoBitsOfEveryWord) {
    std::mt19937 rng(3);
    for (uint32_t width : {12u, 48u, 50u}) {
        const uint32_t bytes = testing::sourcePixelBytes(qmhFormat10BitYUV, width);
        std::vector<uint8_t> clear(bytes);
        testing::fillRandom(clear.data(), bytes, rng);
        std::vector<uint8_t> set = clear;
        for (uint32_t w = 0; w < bytes / 4; ++w) {
            clear[4 * w + 3] &= 0x3F;
            set[4 * w + 3] |= 0xC0;
        }
        std::vector<uint8_t> outClear(4 * width), outSet(4 * width);
        convert(qmhFormat10BitYUV, clear.data(), int32_t(bytes), outClear.data(),
                int32_t(4 * width), width, 1);
        convert(qmhFormat10BitYUV, set.data(), int32_t(bytes), outSet.data(), int32_t(4 * width),
                width, 1);
        EXPECT_EQ(outClear, outSet) << "width " << width;
    }
}

TEST(Arithmetic, OddWidth2vuyLastPixelBorrowsTheCrBeforeIt) {
    // Width 3: bytes Cb0 Y0 Cr0 Y1 Cb2 Y2; pixel 2's Cr lies past the row and is taken from
    // pair 0, so pixel 1 averages Cr0 with itself.
    const uint8_t row[6] = {60, 100, 200, 110, 90, 120};
    uint8_t out[12];
    convert(qmhFormat8BitYUV, row, 6, out, 12, 3, 1);
    const auto word = [](bool odd, int cb, int ye, int cr, int yo) {
        return reference::r210Word(reference::yCbCrToRgb(8, odd, cb, ye, cr, yo));
    };
    const auto at = [&](int i) {
        return uint32_t(out[4 * i]) << 24 | uint32_t(out[4 * i + 1]) << 16 |
               uint32_t(out[4 * i + 2]) << 8 | out[4 * i + 3];
    };
    EXPECT_EQ(at(0), word(false, 60, 100, 200, 110));
    EXPECT_EQ(at(1), word(true, 75, 100, 200, 110));
    EXPECT_EQ(at(2), word(false, 90, 120, 200, 0));
    // A one-pixel row has zero chroma.
    convert(qmhFormat8BitYUV, row, 2, out, 4, 1, 1);
    EXPECT_EQ(at(0), word(false, 60, 100, 128, 0));
}

TEST(Arithmetic, FixedPointMatrixComesFromTheFloatMatrix) {
    EXPECT_EQ(ComputerRange709::fixed(0, 0), 19070);
    EXPECT_EQ(ComputerRange709::fixed(2, 0), 9535);
    EXPECT_EQ(ComputerRange709::fixed(0, 1), 0);
    EXPECT_EQ(ComputerRange709::fixed(2, 2), 0);
}

}  // namespace
}  // namespace QMH::PixelConversion
