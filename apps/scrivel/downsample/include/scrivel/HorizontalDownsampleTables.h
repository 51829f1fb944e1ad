// The taps of the two downsamplers: for each output byte of a block, the source bytes A and
// B (counted from the block's start) and A's weight w in 128ths.
#pragma once

#include <array>
#include <cstdint>

namespace qmh::scrivel {

struct DownsampleTap {
    std::uint8_t a;
    std::uint8_t b;
    std::uint8_t w;
};

// 3:2, one period of 24 source bytes to 16 output bytes (the second half repeats the first
// 12 source bytes on).
inline constexpr int k3To2SourceBytes = 24;
inline constexpr int k3To2OutputBytes = 16;
inline constexpr DownsampleTap k3To2Period[8] = {
    {0, 4, 112}, {1, 3, 96}, {2, 6, 112}, {3, 5, 32},
    {4, 8, 48},  {7, 9, 96}, {6, 10, 48}, {9, 11, 32},
};

// 4:3, one period of 16 source bytes to 12 output bytes; a block is four periods.
inline constexpr int k4To3SourceBytes = 64;
inline constexpr int k4To3OutputBytes = 48;
inline constexpr DownsampleTap k4To3Period[12] = {
    {0, 4, 117}, {1, 3, 107},  {2, 6, 117}, {3, 5, 64},   {4, 8, 75},   {5, 7, 21},
    {6, 10, 75}, {9, 11, 107}, {8, 12, 32}, {11, 13, 64}, {10, 14, 32}, {13, 15, 21},
};

// Every output byte of a block, the periods laid end to end.
template <std::size_t N, std::size_t P>
constexpr std::array<DownsampleTap, N> expandBlock(const DownsampleTap (&period)[P],
                                                   int sourceStep) {
    std::array<DownsampleTap, N> taps{};
    for (std::size_t i = 0; i < N; ++i) {
        const DownsampleTap& t = period[i % P];
        const int shift = int(i / P) * sourceStep;
        taps[i] = {std::uint8_t(t.a + shift), std::uint8_t(t.b + shift), t.w};
    }
    return taps;
}
inline constexpr auto k3To2Block = expandBlock<k3To2OutputBytes>(k3To2Period, 12);
inline constexpr auto k4To3Block = expandBlock<k4To3OutputBytes>(k4To3Period, 16);

}  // namespace qmh::scrivel
