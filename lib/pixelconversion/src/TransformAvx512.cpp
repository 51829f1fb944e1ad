// The AVX2 'v210' step (TransformAvx2.cpp explains its arithmetic) over 512-bit vectors: four
// blocks a step, a block a 128-bit lane, twice the pixels an instruction.
#include "TransformAvx512.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Stages.h"
#include "TransformAvx2.h"
#include "V210Layout.h"

namespace QMH::PixelConversion {
namespace {

using Zmm = __m512i;
using Range = ComputerRange709;

constexpr int16_t C(int row, int column) {
    return Range::Fixed(row, column);
}

// The odd 16-bit lanes: a pair's second half.
constexpr __mmask32 kOdd = 0xAAAAAAAAu;
// Every 32-bit lane. (The unmasked forms of some intrinsics here start from an undefined
// vector that GCC takes for an uninitialised read.)
constexpr __mmask16 kAll = 0xFFFF;

template <std::size_t... K>
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm HalvesOf(int16_t low, int16_t high,
                                                           std::index_sequence<K...>) {
    return Zmm(__v32hi{(K % 2 != 0 ? high : low)...});
}
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm Halves(int16_t low, int16_t high) {
    return HalvesOf(low, high, std::make_index_sequence<32>());
}

struct Windows {
    Zmm bytes, toTop;
};
template <std::size_t... K>
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm WindowBytes(const std::array<int, 8>& bits,
                                                              std::index_sequence<K...>) {
    return Zmm(__v64qi{V210Layout::WindowByte(bits, K)...});
}
template <std::size_t... K>
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm WindowsToTop(const std::array<int, 8>& bits,
                                                               std::index_sequence<K...>) {
    return Zmm(__v32hi{V210Layout::WindowToTop(bits, K)...});
}
[[gnu::target("avx512f,avx512bw")]] constexpr Windows V210Windows(const std::array<int, 8>& bits) {
    return {WindowBytes(bits, std::make_index_sequence<64>()),
            WindowsToTop(bits, std::make_index_sequence<32>())};
}

constexpr Windows kChroma = V210Windows(V210Layout::kChromaBits);
constexpr Windows kLuma = V210Windows(V210Layout::kLumaBits);
constexpr Windows kNextChroma = V210Windows(V210Layout::kNextChromaBits);

constexpr Zmm kEvenOffsets = Halves(V210Layout::kBlack, V210Layout::kZero);  // (Yeven, Cb)
constexpr Zmm kOddOffsets = Halves(V210Layout::kZero, V210Layout::kBlack);   // (mean Cr, Yodd)
constexpr Zmm kChromaOffsets = Halves(V210Layout::kZero, V210Layout::kZero);
constexpr Zmm kEvenG = Halves(C(1, 0), C(1, 1));
constexpr Zmm kEvenB = Halves(C(2, 0), C(2, 1));
constexpr Zmm kOddR = Halves(C(0, 2), C(0, 0));
constexpr Zmm kOddG = Halves(C(1, 2), C(1, 0));
constexpr Zmm kCrossedRB = Halves(C(0, 2), C(2, 1));
constexpr Zmm kCrossedG = Halves(C(1, 2), C(1, 1));
constexpr Zmm kLumaY = Halves(C(0, 0), C(0, 0));
constexpr Zmm kCrossedScale = Halves(4, 8);
constexpr Zmm kMax = Halves(1023, 1023);
constexpr Zmm kWordBytes = Zmm(__v64qi{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14});

// Pixel p of a step as a 32-bit lane of the words (w0 | w1): lane L of w0 holds pixels
// 6L to 6L + 3, lane L of w1 pixels 6L + 4 and 6L + 5 (then a repeat).
constexpr int WordOfPixel(int p) {
    return p % 6 < 4 ? 4 * (p / 6) + p % 6 : 16 + 4 * (p / 6) + p % 6 - 4;
}
template <int First, std::size_t... K>
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm PixelsInOrder(std::index_sequence<K...>) {
    return Zmm(__v16si{WordOfPixel(First + int(K) % (24 - First))...});
}
constexpr Zmm kPixels0To15 = PixelsInOrder<0>(std::make_index_sequence<16>());
constexpr Zmm kPixels16To23 = PixelsInOrder<16>(std::make_index_sequence<16>());

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline Zmm Clamp10(Zmm x) {
    return _mm512_min_epi16(_mm512_max_epi16(x, _mm512_setzero_si512()), kMax);
}

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline Zmm Samples(Zmm v,
                                                                           const Windows& w) {
    return _mm512_srli_epi16(_mm512_mullo_epi16(_mm512_shuffle_epi8(v, w.bytes), w.toTop), 6);
}

// Twenty-four pixels: four blocks at `s` and the first word after them. Writes their 96
// bytes of 'r210' to `first` (pixels 0-15) and the first half of `last` (16-23).
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline void Step(const uint8_t* s,
                                                                         Zmm& first, Zmm& last) {
    const Zmm v = _mm512_loadu_si512(s);
    const Zmm chroma = Samples(v, kChroma);
    const Zmm luma = Samples(v, kLuma);
    const Zmm mean = _mm512_avg_epu16(chroma, Samples(_mm512_loadu_si512(s + 4), kNextChroma));
    const Zmm even16 = _mm512_slli_epi16(
        _mm512_sub_epi16(_mm512_mask_blend_epi16(kOdd, luma, chroma), kEvenOffsets), 2);
    const Zmm odd16 = _mm512_slli_epi16(
        _mm512_sub_epi16(_mm512_mask_blend_epi16(kOdd, mean, luma), kOddOffsets), 2);
    const Zmm crossed =
        _mm512_sub_epi16(_mm512_mask_blend_epi16(kOdd, chroma, mean), kChromaOffsets);
    // Sums of two products, their floors in the upper halves (B's one bit lower).
    const Zmm gEven = _mm512_madd_epi16(even16, kEvenG);
    const Zmm bEven = _mm512_madd_epi16(even16, kEvenB);
    const Zmm rOdd = _mm512_madd_epi16(odd16, kOddR);
    const Zmm gOdd = _mm512_madd_epi16(odd16, kOddG);
    // Lone terms, one 16-bit lane a pixel.
    const Zmm lumaY = _mm512_mulhi_epi16(_mm512_mask_blend_epi16(kOdd, even16, odd16), kLumaY);
    const Zmm rb = _mm512_add_epi16(
        lumaY, _mm512_mulhi_epi16(_mm512_mullo_epi16(crossed, kCrossedScale), kCrossedRB));
    const Zmm gLone = _mm512_mulhi_epi16(_mm512_slli_epi16(crossed, 2), kCrossedG);
    const Zmm r = Clamp10(_mm512_mask_blend_epi16(kOdd, rb, rOdd));
    const Zmm g = Clamp10(_mm512_add_epi16(
        _mm512_mask_blend_epi16(kOdd, _mm512_maskz_srli_epi32(kAll, gEven, 16), gOdd), gLone));
    const Zmm b =
        Clamp10(_mm512_mask_blend_epi16(kOdd, _mm512_maskz_srli_epi32(kAll, bEven, 15), rb));
    const Zmm high = _mm512_or_si512(_mm512_slli_epi16(r, 4), _mm512_srli_epi16(g, 6));
    const Zmm low = _mm512_or_si512(_mm512_slli_epi16(g, 10), b);
    const Zmm w0 = _mm512_shuffle_epi8(_mm512_unpacklo_epi16(high, low), kWordBytes);
    const Zmm w1 = _mm512_shuffle_epi8(_mm512_unpackhi_epi16(high, low), kWordBytes);
    first = _mm512_permutex2var_epi32(w0, kPixels0To15, w1);
    last = _mm512_permutex2var_epi32(w0, kPixels16To23, w1);
}

// Steps with a pixel after them read its pair there; the rest of the row by the AVX2 form.
[[gnu::target("avx512f,avx512bw")]] void Row(const uint8_t* s, uint8_t* d, uint32_t width) {
    uint32_t x = 0;
    for (; x + 24 < width; x += 24) {
        Zmm first, last;
        Step(s + 8 * (x / 3), first, last);
        _mm512_storeu_si512(d + 4 * x, first);
        _mm512_mask_storeu_epi32(d + 4 * x + 64, __mmask16(0x00FF), last);
    }
    ConvertV210RowToR210Avx2(s, d, width, x);
}

}  // namespace

void ConvertV210FrameToR210Avx512(const void* source, int32_t sourceRowBytes, void* destination,
                                  int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    if (width == 0) {
        return;  // no tail to end a row with
    }
    for (uint32_t y = 0; y < height; ++y) {
        Row(static_cast<const uint8_t*>(source) + std::ptrdiff_t(y) * sourceRowBytes,
            static_cast<uint8_t*>(destination) + std::ptrdiff_t(y) * destinationRowBytes, width);
    }
}

}  // namespace QMH::PixelConversion
