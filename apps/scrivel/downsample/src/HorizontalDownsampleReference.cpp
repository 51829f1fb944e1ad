/*
 * Computes the narrowed lines one byte at a time from the tap tables, with the same steps for both
 * ratios. The public functions pick the table and work out the blocks and the output width; the
 * template then walks rows, blocks and taps.
 */
#include <algorithm>

#include "scrivel/HorizontalDownsample.h"
#include "scrivel/HorizontalDownsampleTables.h"

namespace qmh::scrivel {
namespace {

template <std::size_t N>
void downsample(const std::array<DownsampleTap, N>& taps, int sourceBytes, int blocks,
                const void* source, void* destination, int32_t srcRowBytes, int32_t height,
                int32_t outputWidth) {
    const auto* src = static_cast<const std::uint8_t*>(source);
    auto* dst = static_cast<std::uint8_t*>(destination);
    const std::ptrdiff_t dstRowBytes = 2 * std::ptrdiff_t(outputWidth);
    for (int32_t y = 0; y < height; ++y) {
        // Widened before multiplying, so a large frame's offset does not overflow 32 bits.
        const std::uint8_t* line = src + std::ptrdiff_t(y) * srcRowBytes;
        std::uint8_t* out = dst + y * dstRowBytes;
        for (int block = 0; block < blocks; ++block) {
            const std::uint8_t* in = line + std::ptrdiff_t(block) * sourceBytes;
            for (std::size_t i = 0; i < N; ++i) {
                const int a = in[taps[i].a];
                const int b = in[taps[i].b];
                // The shift rounds down, also below zero: A 100, B 200 and w 112 give -11200 >> 7
                // = -88, so 112.
                const int v = b + (((a - b) * taps[i].w) >> 7);
                out[std::size_t(block) * N + i] = std::uint8_t(std::clamp(v, 0, 255));
            }
        }
    }
}

}  // namespace

void horizontalDownsample3To2Reference(const void* source, void* destination, int32_t width,
                                       int32_t srcRowBytes, int32_t height) {
    // A width of 720 gives 60 blocks of 16 bytes, which fill the 960 bytes of a 480-pixel row.
    downsample(k3To2Block, k3To2SourceBytes, width / 12, source, destination, srcRowBytes, height,
               2 * width / 3);
}

void horizontalDownsample4To3Reference(const void* source, void* destination, int32_t width,
                                       int32_t srcRowBytes, int32_t height) {
    // A width of 1920 gives 60 blocks of 48 bytes, exactly the 2880 bytes of a 1440-pixel row.
    downsample(k4To3Block, k4To3SourceBytes, width / 32, source, destination, srcRowBytes, height,
               3 * width / 4);
}

}  // namespace qmh::scrivel
