// The AVX2 steps (TransformAvx2.cpp explains their arithmetic) over 512-bit vectors, twice the
// pixels an instruction: '2vuy' 32 pixels a step, 'v210' four blocks (a block a 128-bit lane).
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

constexpr int16_t c(int row, int column) {
    return Range::fixed(row, column);
}

// The odd 16-bit lanes: a pair's second half.
constexpr __mmask32 kOdd = 0xAAAAAAAAu;
// Every 32-bit lane. (The unmasked forms of some intrinsics here start from an undefined
// vector that GCC takes for an uninitialised read.)
constexpr __mmask16 kAll = 0xFFFF;

template <std::size_t... K>
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm halvesOf(int16_t low, int16_t high,
                                                           std::index_sequence<K...>) {
    return Zmm(__v32hi{(K % 2 != 0 ? high : low)...});
}
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm halves(int16_t low, int16_t high) {
    return halvesOf(low, high, std::make_index_sequence<32>());
}

constexpr Zmm kEvenG = halves(c(1, 0), c(1, 1));
constexpr Zmm kEvenB = halves(c(2, 0), c(2, 1));
constexpr Zmm kOddR = halves(c(0, 2), c(0, 0));
constexpr Zmm kOddG = halves(c(1, 2), c(1, 0));
constexpr Zmm kCrossedRB = halves(c(0, 2), c(2, 1));
constexpr Zmm kCrossedG = halves(c(1, 2), c(1, 1));
constexpr Zmm kLumaY = halves(c(0, 0), c(0, 0));
constexpr Zmm kMax = halves(1023, 1023);
constexpr Zmm kWordBytes = Zmm(__v64qi{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14});

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline Zmm clamp10(Zmm x) {
    return _mm512_min_epi16(_mm512_max_epi16(x, _mm512_setzero_si512()), kMax);
}

// The 'r210' words of the pixels (a pair a 32-bit lane) from the samples less their offsets:
// `even16` (Yeven, Cb) and `odd16` (mean Cr, Yodd) scaled by `Scale`, `crossed` (Cr, mean Cb)
// not; pairs 0 and 1 of each 128-bit lane in `w0`, pairs 2 and 3 in `w1`.
template <int Scale>
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline void words(Zmm even16, Zmm odd16,
                                                                          Zmm crossed, Zmm& w0,
                                                                          Zmm& w1) {
    static_assert(Scale == 4 || Scale == 16);
    constexpr int kScaleBits = Scale == 4 ? 2 : 4;
    // Sums of two products, their floors in the upper halves (B's one bit lower).
    const Zmm gEven = _mm512_madd_epi16(even16, kEvenG);
    const Zmm bEven = _mm512_madd_epi16(even16, kEvenB);
    const Zmm rOdd = _mm512_madd_epi16(odd16, kOddR);
    const Zmm gOdd = _mm512_madd_epi16(odd16, kOddG);
    // Lone terms, one 16-bit lane a pixel.
    const Zmm lumaY = _mm512_mulhi_epi16(_mm512_mask_blend_epi16(kOdd, even16, odd16), kLumaY);
    const Zmm rb = _mm512_add_epi16(
        lumaY,
        _mm512_mulhi_epi16(_mm512_mullo_epi16(crossed, halves(Scale, 2 * Scale)), kCrossedRB));
    const Zmm gLone = _mm512_mulhi_epi16(_mm512_slli_epi16(crossed, kScaleBits), kCrossedG);
    const Zmm r = clamp10(_mm512_mask_blend_epi16(kOdd, rb, rOdd));
    const Zmm g = clamp10(_mm512_add_epi16(
        _mm512_mask_blend_epi16(kOdd, _mm512_maskz_srli_epi32(kAll, gEven, 16), gOdd), gLone));
    const Zmm b =
        clamp10(_mm512_mask_blend_epi16(kOdd, _mm512_maskz_srli_epi32(kAll, bEven, 15), rb));
    const Zmm high = _mm512_or_si512(_mm512_slli_epi16(r, 4), _mm512_srli_epi16(g, 6));
    const Zmm low = _mm512_or_si512(_mm512_slli_epi16(g, 10), b);
    w0 = _mm512_shuffle_epi8(_mm512_unpacklo_epi16(high, low), kWordBytes);
    w1 = _mm512_shuffle_epi8(_mm512_unpackhi_epi16(high, low), kWordBytes);
}

// ---- '2vuy': 32 pixels a step, one 32-bit lane a pair (Cb, Yeven, Cr, Yodd) ------------------

// A byte shuffle taking bytes `a` and `b` of each pair into its two 16-bit halves.
template <std::size_t... K>
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm pairBytesOf(char a, char b,
                                                              std::index_sequence<K...>) {
    return Zmm(__v64qi{char(K % 4 == 0 ? a + K % 16 : K % 4 == 2 ? b + K % 16 - 2 : -1)...});
}
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm pairBytes(char a, char b) {
    return pairBytesOf(a, b, std::make_index_sequence<64>());
}

constexpr Zmm kEvenSamples = pairBytes(1, 0);    // (Yeven, Cb)
constexpr Zmm kOddSamples = pairBytes(2, 3);     // (Cr, Yodd) of the mean chroma
constexpr Zmm kCrossedChroma = pairBytes(2, 0);  // (Cr, mean Cb)
constexpr Zmm kOddOffsets = halves(128, 16);
constexpr Zmm kEvenOffsets = halves(16, 128);
constexpr Zmm kChromaOffsets = halves(128, 128);
// The luma bytes of the pairs.
constexpr __mmask64 kLumaBytes = 0xAAAAAAAAAAAAAAAAull;
// Pixels in order from the words: 64-bit lanes of w0 (pixels 8L to 8L + 3 of 128-bit lane L)
// and of w1 (8L + 4 to 8L + 7).
constexpr Zmm kPixels0To15 = Zmm(__v8di{0, 1, 8, 9, 2, 3, 10, 11});
constexpr Zmm kPixels16To31 = Zmm(__v8di{4, 5, 12, 13, 6, 7, 14, 15});

// Thirty-two pixels at `s` whose next pair lies in the row: their 128 bytes of 'r210'.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline void uyvyStep(const uint8_t* s,
                                                                             Zmm& first,
                                                                             Zmm& last) {
    const Zmm v = _mm512_loadu_si512(s);
    // The pairs with their odd pixels' chroma (rounded-up mean with the next pair), luma kept.
    const Zmm odd =
        _mm512_avg_epu8(v, _mm512_mask_blend_epi8(kLumaBytes, _mm512_loadu_si512(s + 4), v));
    const Zmm even16 =
        _mm512_slli_epi16(_mm512_sub_epi16(_mm512_shuffle_epi8(v, kEvenSamples), kEvenOffsets), 4);
    const Zmm odd16 =
        _mm512_slli_epi16(_mm512_sub_epi16(_mm512_shuffle_epi8(odd, kOddSamples), kOddOffsets), 4);
    const Zmm crossed = _mm512_sub_epi16(
        _mm512_shuffle_epi8(_mm512_mask_blend_epi16(kOdd, odd, v), kCrossedChroma), kChromaOffsets);
    Zmm w0, w1;
    words<16>(even16, odd16, crossed, w0, w1);
    first = _mm512_permutex2var_epi64(w0, kPixels0To15, w1);
    last = _mm512_permutex2var_epi64(w0, kPixels16To31, w1);
}

// Steps whose next pair lies whole in the row read it there; the rest of the row by the AVX2
// form. Ordinary stores: streamed ones took no less time a frame.
[[gnu::target("avx512f,avx512bw")]] void uyvyRow(const uint8_t* s, uint8_t* d, uint32_t width) {
    uint32_t x = 0;
    for (; x + 34 <= width; x += 32) {
        Zmm first, last;
        uyvyStep(s + 2 * x, first, last);
        _mm512_storeu_si512(d + 4 * x, first);
        _mm512_storeu_si512(d + 4 * x + 64, last);
    }
    convertUyvyRowToR210Avx2(s, d, width, x);
}

// ---- 'v210': a block (six pixels, three pairs) a 128-bit lane, 24 pixels a step -------------

struct Windows {
    Zmm bytes, toTop;
};
[[gnu::target("avx512f,avx512bw")]] constexpr Windows v210Windows(const std::array<int, 8>& bits) {
    const auto w = v210_layout::windowsOf<64>(bits);
    return {__builtin_bit_cast(Zmm, w.bytes), __builtin_bit_cast(Zmm, w.toTop)};
}

constexpr Windows kChroma = v210Windows(v210_layout::kChromaBits);
constexpr Windows kLuma = v210Windows(v210_layout::kLumaBits);
constexpr Windows kNextChroma = v210Windows(v210_layout::kNextChromaBits);

constexpr Zmm kV210EvenOffsets = halves(v210_layout::kBlack, v210_layout::kZero);  // (Yeven, Cb)
constexpr Zmm kV210OddOffsets = halves(v210_layout::kZero, v210_layout::kBlack);  // (mean Cr, Yodd)
constexpr Zmm kV210ChromaOffsets = halves(v210_layout::kZero, v210_layout::kZero);

// Pixel p of a step as a 32-bit lane of the words (w0 | w1): lane L of w0 holds pixels
// 6L to 6L + 3, lane L of w1 pixels 6L + 4 and 6L + 5 (then a repeat).
constexpr int wordOfPixel(int p) {
    return p % 6 < 4 ? 4 * (p / 6) + p % 6 : 16 + 4 * (p / 6) + p % 6 - 4;
}
template <int First, std::size_t... K>
[[gnu::target("avx512f,avx512bw")]] constexpr Zmm pixelsInOrder(std::index_sequence<K...>) {
    return Zmm(__v16si{wordOfPixel(First + int(K) % (24 - First))...});
}
constexpr Zmm kV210Pixels0To15 = pixelsInOrder<0>(std::make_index_sequence<16>());
constexpr Zmm kV210Pixels16To23 = pixelsInOrder<16>(std::make_index_sequence<16>());

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline Zmm samples(Zmm v,
                                                                           const Windows& w) {
    return _mm512_srli_epi16(_mm512_mullo_epi16(_mm512_shuffle_epi8(v, w.bytes), w.toTop), 6);
}

// Twenty-four pixels: four blocks at `s` and the first word after them. Writes their 96
// bytes of 'r210' to `first` (pixels 0-15) and the first half of `last` (16-23).
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline void v210Step(const uint8_t* s,
                                                                             Zmm& first,
                                                                             Zmm& last) {
    const Zmm v = _mm512_loadu_si512(s);
    const Zmm chroma = samples(v, kChroma);
    const Zmm luma = samples(v, kLuma);
    const Zmm mean = _mm512_avg_epu16(chroma, samples(_mm512_loadu_si512(s + 4), kNextChroma));
    const Zmm even16 = _mm512_slli_epi16(
        _mm512_sub_epi16(_mm512_mask_blend_epi16(kOdd, luma, chroma), kV210EvenOffsets), 2);
    const Zmm odd16 = _mm512_slli_epi16(
        _mm512_sub_epi16(_mm512_mask_blend_epi16(kOdd, mean, luma), kV210OddOffsets), 2);
    const Zmm crossed =
        _mm512_sub_epi16(_mm512_mask_blend_epi16(kOdd, chroma, mean), kV210ChromaOffsets);
    Zmm w0, w1;
    words<4>(even16, odd16, crossed, w0, w1);
    first = _mm512_permutex2var_epi32(w0, kV210Pixels0To15, w1);
    last = _mm512_permutex2var_epi32(w0, kV210Pixels16To23, w1);
}

// Steps with a pixel after them read its pair there; the rest of the row by the AVX2 form.
[[gnu::target("avx512f,avx512bw")]] void v210Row(const uint8_t* s, uint8_t* d, uint32_t width) {
    uint32_t x = 0;
    for (; x + 24 < width; x += 24) {
        Zmm first, last;
        v210Step(s + 8 * (x / 3), first, last);
        _mm512_storeu_si512(d + 4 * x, first);
        _mm512_mask_storeu_epi32(d + 4 * x + 64, __mmask16(0x00FF), last);
    }
    convertV210RowToR210Avx2(s, d, width, x);
}

template <class Row>
void convertRows(const void* source, int32_t sourceRowBytes, void* destination,
                 int32_t destinationRowBytes, uint32_t width, uint32_t height, Row row) {
    if (width == 0) {
        return;  // no tail to end a row with
    }
    for (uint32_t y = 0; y < height; ++y) {
        row(static_cast<const uint8_t*>(source) + std::ptrdiff_t(y) * sourceRowBytes,
            static_cast<uint8_t*>(destination) + std::ptrdiff_t(y) * destinationRowBytes, width);
    }
}

}  // namespace

void convertUyvyFrameToR210Avx512(const void* source, int32_t sourceRowBytes, void* destination,
                                  int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    convertRows(source, sourceRowBytes, destination, destinationRowBytes, width, height, uyvyRow);
}

void convertV210FrameToR210Avx512(const void* source, int32_t sourceRowBytes, void* destination,
                                  int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    convertRows(source, sourceRowBytes, destination, destinationRowBytes, width, height, v210Row);
}

}  // namespace QMH::PixelConversion
