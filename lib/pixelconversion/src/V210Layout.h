// Where the AVX2 and AVX-512 conversions of 'v210' find their samples: a block (six pixels,
// three pairs) a 128-bit lane, the fourth pair slot repeating the third.
#pragma once

#include <array>
#include <cstddef>

#include "Stages.h"

namespace QMH::PixelConversion::v210_layout {

// Bit of sample n (0-11) of a block: three to a 32-bit word, ten bits apart.
constexpr int bit(int n) {
    return 32 * (n / 3) + 10 * (n % 3);
}

// Per pair slot of a lane, the bits of its two 16-bit samples: its chroma (Cr, Cb), its luma
// (Yeven, Yodd), and the chroma of the pair after each, read from the lane 4 bytes on (the
// third's is the next block's first).
constexpr std::array<int, 8> kChromaBits = {bit(2),  bit(0), bit(6),  bit(4),
                                            bit(10), bit(8), bit(10), bit(8)};
constexpr std::array<int, 8> kLumaBits = {bit(1), bit(3),  bit(5), bit(7),
                                          bit(9), bit(11), bit(9), bit(11)};
constexpr std::array<int, 8> kNextChromaBits = {bit(6) - 32,  bit(4) - 32,  bit(10) - 32,
                                                bit(8) - 32,  bit(14) - 32, bit(12) - 32,
                                                bit(14) - 32, bit(12) - 32};
static_assert(bit(14) - 32 == 116 && bit(12) - 32 == 96);

// For a vector of `Bytes` bytes: the byte shuffle taking into each 16-bit lane the two bytes
// that hold its sample, and per lane the power of two that moves the sample to its top.
template <std::size_t Bytes>
struct Windows {
    std::array<char, Bytes> bytes;
    std::array<short, Bytes / 2> toTop;
};
template <std::size_t Bytes>
constexpr Windows<Bytes> windowsOf(const std::array<int, 8>& bits) {
    Windows<Bytes> w{};
    for (std::size_t k = 0; k < Bytes; ++k) {
        w.bytes[k] = char(bits[k % 16 / 2] / 8 + k % 2);
    }
    for (std::size_t k = 0; k < Bytes / 2; ++k) {
        w.toTop[k] = short(1 << (6 - bits[k % 8] % 8));
    }
    return w;
}

// The samples' offsets: black luma (64) and zero chroma (512).
constexpr short kBlack = 64, kZero = 512;

}  // namespace QMH::PixelConversion::v210_layout
