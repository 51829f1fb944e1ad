// The downsamplers: their taps from the sampling positions, worked numbers, block counts and
// untouched row tails, and random frames against the scalar reference between guard pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "harness/VectorHarness.h"
#include "scrivel/HorizontalDownsample.h"
#include "scrivel/HorizontalDownsampleTables.h"

namespace qmh::scrivel {
namespace {

using qmh::testing::GuardedBuffer;
using Kernel = void (*)(const void*, void*, int32_t, int32_t, int32_t);

struct Ratio {
    const char* name;
    Kernel vector;
    Kernel reference;
    int num;  // source pixels per `den` output pixels
    int den;
    int blockPixels;
    int blockOutputBytes;
};
const Ratio kRatios[] = {
    {"3to2", Horizontal_Downsample_2vuy_3_to_2_Vector, horizontalDownsample3To2Reference, 3, 2, 12,
     16},
    {"4to3", Horizontal_Downsample_2vuy_4_to_3_Vector, horizontalDownsample4To3Reference, 4, 3, 32,
     48},
};

int outputWidth(const Ratio& r, int width) {
    return r.den * width / r.num;
}

// Output luma k sits at source luma position r k + (r - 1) / 2, output chroma k at source
// chroma position r k + (r - 1) / 4; A is the sample left of it, with weight 1 - fraction.
TEST(HorizontalDownsample, TapsFollowTheSamplingPositions) {
    auto check = [](const auto& taps, double r) {
        for (std::size_t i = 0; i < taps.size(); ++i) {
            SCOPED_TRACE(i);
            const int pixelPair = int(i / 4);
            double position;
            int a, b;
            if (i % 2 == 1) {
                const int k = int(i / 2);
                position = r * k + (r - 1) / 2;
                const int left = int(std::floor(position));
                a = 2 * left + 1;
                b = 2 * (left + 1) + 1;
            } else {
                const int k = pixelPair;
                const int plane = int(i % 4) / 2;  // 0 Cb, 1 Cr
                position = r * k + (r - 1) / 4;
                const int left = int(std::floor(position));
                a = 4 * left + 2 * plane;
                b = 4 * (left + 1) + 2 * plane;
            }
            const int w = int(std::lround(128 * (1 - (position - std::floor(position)))));
            EXPECT_EQ(taps[i].a, a);
            EXPECT_EQ(taps[i].b, b);
            EXPECT_EQ(taps[i].w, w);
        }
    };
    check(k3To2Block, 1.5);
    check(k4To3Block, 4.0 / 3.0);
}

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& x : v) {
        x = std::uint8_t(random());
    }
    return v;
}

TEST(HorizontalDownsample, WorkedNumbers) {
    // A = 0, B = 255, w = 112: 255 + (-28560 >> 7) = 31.
    std::vector<std::uint8_t> line(24, 128);
    line[0] = 0;
    line[4] = 255;
    alignas(16) std::uint8_t out[16];
    Horizontal_Downsample_2vuy_3_to_2_Vector(line.data(), out, 12, 24, 1);
    EXPECT_EQ(out[0], 31);

    // A constant component stays constant.
    for (const Ratio& r : kRatios) {
        SCOPED_TRACE(r.name);
        std::vector<std::uint8_t> flat(2 * 1920);
        for (std::size_t i = 0; i < flat.size(); ++i) {
            flat[i] = i % 4 == 0 ? 90 : i % 4 == 2 ? 200 : (i % 2 ? 235 : 0);
        }
        std::vector<std::uint8_t> narrowed(2 * outputWidth(r, 1920));
        r.vector(flat.data(), narrowed.data(), 1920, 2 * 1920, 1);
        for (std::size_t i = 0; i < narrowed.size(); ++i) {
            ASSERT_EQ(narrowed[i], i % 4 == 0 ? 90 : i % 4 == 2 ? 200 : 235) << i;
        }
    }
}

struct Shape {
    int ratio;
    int width;
    int height;
    int srcPad;        // source row bytes beyond 2 x width
    int writtenBytes;  // bytes written at the start of each destination row
};
const Shape kShapes[] = {
    {0, 1920, 9, 0, 2560},  // 160 blocks, 1280 pixels
    {1, 1920, 9, 0, 2880},  // 60 blocks, 1440 pixels
    {1, 1280, 9, 0, 1920},  // 40 blocks, 960 pixels
    {0, 1930, 5, 3, 2560},  // 10 pixels after the last block: not read, tail not written
    {1, 1300, 5, 1, 1920},  // 20 pixels after the last block
    {0, 23, 4, 5, 16},     {1, 63, 4, 5, 48},  {0, 11, 3, 0, 0},  // below one block: nothing
    {1, 31, 3, 0, 0},      {0, 1920, 0, 0, 0},                    // no lines: nothing
    {1, 1920, 0, 0, 0},
};

// Vector and reference on random lines: identical bytes, only the bytes of whole blocks read
// (the source ends right after the last block of its last line), nothing written past them.
TEST(HorizontalDownsample, MatchesTheReferenceInsideItsBuffers) {
    for (const Shape& s : kShapes) {
        const Ratio& r = kRatios[s.ratio];
        SCOPED_TRACE(std::string(r.name) + " width " + std::to_string(s.width) + " height " +
                     std::to_string(s.height));
        const int srcRowBytes = 2 * s.width + s.srcPad;
        const int blocks = s.width / r.blockPixels;
        const int readBytes = blocks * r.blockPixels * 2;
        const std::size_t sourceSize =
            s.height == 0 ? 0 : std::size_t(s.height - 1) * srcRowBytes + readBytes;
        GuardedBuffer source(sourceSize);
        const auto noise = randomBytes(sourceSize, unsigned(s.width * 7 + s.height));
        if (sourceSize != 0) {
            std::memcpy(source.data(), noise.data(), sourceSize);
        }
        source.makeReadOnly();

        const int dstRowBytes = 2 * outputWidth(r, s.width);
        const std::size_t dstSize = std::size_t(dstRowBytes) * s.height;
        // The destination against the page after it, then against the page before it.
        std::vector<std::uint8_t> results[2];
        for (bool flushStart : {false, true}) {
            for (Kernel k : {r.vector, r.reference}) {
                GuardedBuffer destination(dstSize, flushStart);
                std::memset(destination.data(), 0xC3, dstSize);
                k(source.data(), destination.data(), s.width, srcRowBytes, s.height);
                results[k == r.reference].assign(destination.data(), destination.data() + dstSize);
            }
            EXPECT_EQ(results[0], results[1]);
        }
        for (int y = 0; y < s.height; ++y) {
            const std::uint8_t* row = results[0].data() + std::size_t(y) * dstRowBytes;
            EXPECT_EQ(std::vector<std::uint8_t>(row + s.writtenBytes, row + dstRowBytes),
                      std::vector<std::uint8_t>(dstRowBytes - s.writtenBytes, 0xC3))
                << "row " << y;
            EXPECT_EQ(blocks * r.blockOutputBytes, s.writtenBytes);
        }
    }
}

// The unusual values too: every byte pattern of the extremes, at unaligned source addresses.
TEST(HorizontalDownsample, ExtremesAtAnyAlignment) {
    for (const Ratio& r : kRatios) {
        for (int offset = 0; offset < 16; offset += 5) {
            SCOPED_TRACE(std::string(r.name) + " offset " + std::to_string(offset));
            const int width = 1280, height = 3;
            std::vector<std::uint8_t> source(offset + 2 * width * height);
            std::mt19937 random{unsigned(offset)};
            for (auto& x : source) {
                x = random() % 2 ? 255 : 0;
            }
            const std::size_t out = std::size_t(2 * outputWidth(r, width)) * height;
            std::vector<std::uint8_t> a(out), b(out);
            r.vector(source.data() + offset, a.data(), width, 2 * width, height);
            r.reference(source.data() + offset, b.data(), width, 2 * width, height);
            EXPECT_EQ(a, b);
        }
    }
}

}  // namespace
}  // namespace qmh::scrivel
