#include "TransformAvx2.h"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Avx2Frames.h"
#include "Stages.h"
#include "V210Layout.h"

namespace QMH::PixelConversion {
namespace {

using Ymm = __m256i;
using qmh::kernels::RowStores;

// Sixteen pixels a step, one 32-bit lane a pair (bytes Cb, Yeven, Cr, Yodd). Each pixel's
// colour sums are grouped as the reference spells them out: per component a first and a
// second partial sum, each floored on its own.
//   even pixel: R = Y.y | Cr.cr      G = Cb.cb + Y.y | Cr.cr      B = Cb.cb + Y.y
//   odd pixel:  R = Cr.cr + Y.y      G = Cb.cb | Cr.cr + Y.y      B = Cb.cb | Y.y
// The four sums of two products come from multiply-adds over pairs, exact in 32 bits; with
// 8-bit samples scaled by 16 (10-bit ones by 4), the floor of a sum at bit 12 (14) is the
// upper half of its lane. The
// sums of one product are floored high halves of 16-bit products: luma once a pixel, and the
// lone chroma terms from the crossed chroma of a pair (its Cr for the even pixel, the mean Cb
// for the odd one). All of it exact: no step rounds or saturates.
using Range = ComputerRange709;
constexpr int16_t c(int row, int column) {
    return Range::fixed(row, column);
}
static_assert(c(0, 1) == 0 && c(2, 2) == 0);
// The luma term of the even pixel's R and the odd pixel's B is one floor: the B row is in
// Q13, one bit lower than R's Q14.
static_assert(2 * c(2, 0) == c(0, 0));
static_assert(Range::fractionBits(0) == 14 && Range::fractionBits(1) == 14 &&
              Range::fractionBits(2) == 13);

[[gnu::target("avx2")]] constexpr Ymm halves(int16_t low, int16_t high) {
    return Ymm(__v16hi{low, high, low, high, low, high, low, high, low, high, low, high, low, high,
                       low, high});
}
// A byte shuffle taking bytes `a` and `b` of each pair into its two 16-bit halves.
[[gnu::target("avx2")]] constexpr Ymm pairBytes(char a, char b) {
    return Ymm(__v32qi{a,           -1, b,           -1, char(a + 4),  -1, char(b + 4),  -1,
                       char(a + 8), -1, char(b + 8), -1, char(a + 12), -1, char(b + 12), -1,
                       a,           -1, b,           -1, char(a + 4),  -1, char(b + 4),  -1,
                       char(a + 8), -1, char(b + 8), -1, char(a + 12), -1, char(b + 12), -1});
}

constexpr Ymm kEvenSamples = pairBytes(1, 0);    // (Yeven, Cb)
constexpr Ymm kOddSamples = pairBytes(2, 3);     // (Cr, Yodd) of the mean chroma
constexpr Ymm kCrossedChroma = pairBytes(2, 0);  // (Cr, mean Cb)
constexpr Ymm kOddOffsets = halves(128, 16);
constexpr Ymm kEvenOffsets = halves(16, 128);
constexpr Ymm kChromaOffsets = halves(128, 128);
constexpr Ymm kLumaBytes =
    Ymm(__v32qi{0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 0, -128,
                0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 0, -128});
// Multiply-adds over the scaled samples: (Yeven, Cb) and (mean Cr, Yodd).
constexpr Ymm kEvenG = halves(c(1, 0), c(1, 1));
constexpr Ymm kEvenB = halves(c(2, 0), c(2, 1));
constexpr Ymm kOddR = halves(c(0, 2), c(0, 0));
constexpr Ymm kOddG = halves(c(1, 2), c(1, 0));
// Over the crossed chroma scaled: Cr once and mean Cb twice (B's Q13) for R and B, both once
// for G.
constexpr Ymm kCrossedRB = halves(c(0, 2), c(2, 1));
constexpr Ymm kCrossedG = halves(c(1, 2), c(1, 1));
constexpr Ymm kLumaY = halves(c(0, 0), c(0, 0));
constexpr Ymm kMax = halves(1023, 1023);
// Each 32-bit lane of (H, L) halves to the big-endian 'r210' word.
constexpr Ymm kWordBytes = Ymm(__v32qi{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                       1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14});

[[gnu::target("avx2"), gnu::always_inline]] inline Ymm clamp10(Ymm x) {
    return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()), kMax);
}

// The 'r210' words of sixteen pixels (a pair a 32-bit lane) as their upper and lower 16-bit
// halves, one lane a pixel, from the samples less their offsets: `even16` (Yeven, Cb) and
// `odd16` (mean Cr, Yodd) scaled by `Scale`, which puts each floor at bit 16, and `crossed`
// (Cr, mean Cb) not scaled.
template <int Scale>
[[gnu::target("avx2"), gnu::always_inline]] inline void components(Ymm even16, Ymm odd16,
                                                                   Ymm crossed, Ymm& high,
                                                                   Ymm& low) {
    static_assert(Scale == 4 || Scale == 16);
    constexpr int kScaleBits = Scale == 4 ? 2 : 4;
    // Sums of two products, their floors in the upper halves (B's one bit lower).
    const Ymm gEven = _mm256_madd_epi16(even16, kEvenG);
    const Ymm bEven = _mm256_madd_epi16(even16, kEvenB);
    const Ymm rOdd = _mm256_madd_epi16(odd16, kOddR);
    const Ymm gOdd = _mm256_madd_epi16(odd16, kOddG);
    // Lone terms, one 16-bit lane a pixel (even, odd): luma for R and B, the crossed chroma.
    const Ymm luma = _mm256_mulhi_epi16(_mm256_blend_epi16(even16, odd16, 0xAA), kLumaY);
    const Ymm rb = _mm256_add_epi16(
        luma,
        _mm256_mulhi_epi16(_mm256_mullo_epi16(crossed, halves(Scale, 2 * Scale)), kCrossedRB));
    const Ymm gLone = _mm256_mulhi_epi16(_mm256_slli_epi16(crossed, kScaleBits), kCrossedG);
    // Components, one 16-bit lane a pixel, clamped to 0-1023.
    const Ymm r = clamp10(_mm256_blend_epi16(rb, rOdd, 0xAA));
    const Ymm g = clamp10(
        _mm256_add_epi16(_mm256_blend_epi16(_mm256_srli_epi32(gEven, 16), gOdd, 0xAA), gLone));
    const Ymm b = clamp10(_mm256_blend_epi16(_mm256_srli_epi32(bEven, 15), rb, 0xAA));
    // R << 20 | G << 10 | B as its upper and lower halves.
    high = _mm256_or_si256(_mm256_slli_epi16(r, 4), _mm256_srli_epi16(g, 6));
    low = _mm256_or_si256(_mm256_slli_epi16(g, 10), b);
}

// Sixteen pixels: `v` their pairs, `next` the pair after each. Writes their 64 bytes of 'r210'
// to `out0` and `out1`.
[[gnu::target("avx2"), gnu::always_inline]] inline void convert16(Ymm v, Ymm next, Ymm& out0,
                                                                  Ymm& out1) {
    // The pairs with their odd pixels' chroma (rounded-up mean with the next pair), luma kept.
    const Ymm odd = _mm256_avg_epu8(v, _mm256_blendv_epi8(next, v, kLumaBytes));
    const Ymm even16 =
        _mm256_slli_epi16(_mm256_sub_epi16(_mm256_shuffle_epi8(v, kEvenSamples), kEvenOffsets), 4);
    const Ymm odd16 =
        _mm256_slli_epi16(_mm256_sub_epi16(_mm256_shuffle_epi8(odd, kOddSamples), kOddOffsets), 4);
    const Ymm crossed = _mm256_sub_epi16(
        _mm256_shuffle_epi8(_mm256_blend_epi16(odd, v, 0xAA), kCrossedChroma), kChromaOffsets);
    Ymm high, low;
    components<16>(even16, odd16, crossed, high, low);
    // Pixels 0-3 | 8-11 and 4-7 | 12-15, then in order.
    const Ymm w0 = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(high, low), kWordBytes);
    const Ymm w1 = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(high, low), kWordBytes);
    out0 = _mm256_permute2x128_si256(w0, w1, 0x20);
    out1 = _mm256_permute2x128_si256(w0, w1, 0x31);
}

[[gnu::target("avx2"), gnu::always_inline]] inline Ymm loadPairs(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Ymm*>(p));
}

// Sixteen pixels at `s` whose next pair lies in the row.
[[gnu::target("avx2"), gnu::always_inline]] inline void step(const uint8_t* s, Ymm& out0,
                                                             Ymm& out1) {
    convert16(loadPairs(s), loadPairs(s + 4), out0, out1);
}

// Sixteen pixels ending the row: the last pair is its own next.
[[gnu::target("avx2"), gnu::always_inline]] inline void lastStep(const uint8_t* s, Ymm& out0,
                                                                 Ymm& out1) {
    const Ymm v = loadPairs(s);
    convert16(v, _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7)), out0,
              out1);
}

using Unpack = UNPACK_UYVY_TO_UYVY444v8_T<SseFlag::SSE2>;

// A row from pixel `from` (a multiple of 16); with `Head` (rows starting 16 bytes past a
// 32-byte boundary, at least 18 pixels, from 0) its first four pixels alone, so that the whole
// vectors after them are aligned.
template <RowStores Kind, bool Head>
[[gnu::target("avx2")]] void row(const uint8_t* s, uint8_t* d, uint32_t width, uint32_t from) {
    uint32_t x = from;
    Ymm out0, out1;
    if constexpr (Head) {
        step(s, out0, out1);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out0));
        x = 4;
    }
    // Steps whose next pair lies whole in the row read it there.
    for (; x + 18 <= width; x += 16) {
        step(s + 2 * x, out0, out1);
        qmh::kernels::store32(d + 4 * x, out0, Kind);
        qmh::kernels::store32(d + 4 * x + 32, out1, Kind);
    }
    const uint32_t rem = width - x;  // 1 to 17
    if (rem == 16) {
        lastStep(s + 2 * x, out0, out1);
        qmh::kernels::store32(d + 4 * x, out0, Kind);
        qmh::kernels::store32(d + 4 * x + 32, out1, Kind);
        return;
    }
    // The rest through a scratch that ends the row as the row-end rules say.
    alignas(32) uint8_t scratch[80] = {};
    alignas(32) uint8_t out[128];
    Unpack::prepareTail(scratch, s, x, rem);
    step(scratch, out0, out1);
    _mm256_store_si256(reinterpret_cast<Ymm*>(out), out0);
    _mm256_store_si256(reinterpret_cast<Ymm*>(out + 32), out1);
    if (rem > 16) {
        step(scratch + 32, out0, out1);
        _mm256_store_si256(reinterpret_cast<Ymm*>(out + 64), out0);
    }
    std::memcpy(d + 4 * x, out, 4 * std::size_t(rem));
}

// ---- 'v210': a block (six pixels, three pairs) a 128-bit lane, twelve pixels a step ----------

// Per 16-bit lane the two bytes holding a sample of a 128-bit lane, and the power of two that
// moves the sample to the top of its lane.
struct Windows {
    Ymm bytes, toTop;
};
[[gnu::target("avx2")]] constexpr Windows v210Windows(const std::array<int, 8>& bits) {
    const auto w = v210_layout::windowsOf<32>(bits);
    return {__builtin_bit_cast(Ymm, w.bytes), __builtin_bit_cast(Ymm, w.toTop)};
}

constexpr Windows kV210Chroma = v210Windows(v210_layout::kChromaBits);
constexpr Windows kV210Luma = v210Windows(v210_layout::kLumaBits);
constexpr Windows kV210NextChroma = v210Windows(v210_layout::kNextChromaBits);

// The samples at the windows, 0-1023 a 16-bit lane.
[[gnu::target("avx2"), gnu::always_inline]] inline Ymm v210Samples(Ymm v, const Windows& w) {
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(v, w.bytes), w.toTop), 6);
}

constexpr Ymm kV210EvenOffsets = halves(v210_layout::kBlack, v210_layout::kZero);  // (Yeven, Cb)
constexpr Ymm kV210OddOffsets = halves(v210_layout::kZero, v210_layout::kBlack);  // (mean Cr, Yodd)
constexpr Ymm kV210ChromaOffsets = halves(v210_layout::kZero, v210_layout::kZero);

// Twelve pixels: two blocks at `s` and the first word after them (the pair after pixel 11).
// Writes their 48 bytes of 'r210' to `out0` to `out2`.
[[gnu::target("avx2"), gnu::always_inline]] inline void v210Step(const uint8_t* s, __m128i& out0,
                                                                 __m128i& out1, __m128i& out2) {
    const Ymm v = loadPairs(s);
    const Ymm chroma = v210Samples(v, kV210Chroma);
    const Ymm luma = v210Samples(v, kV210Luma);
    const Ymm mean = _mm256_avg_epu16(chroma, v210Samples(loadPairs(s + 4), kV210NextChroma));
    const Ymm even16 = _mm256_slli_epi16(
        _mm256_sub_epi16(_mm256_blend_epi16(luma, chroma, 0xAA), kV210EvenOffsets), 2);
    const Ymm odd16 = _mm256_slli_epi16(
        _mm256_sub_epi16(_mm256_blend_epi16(mean, luma, 0xAA), kV210OddOffsets), 2);
    const Ymm crossed =
        _mm256_sub_epi16(_mm256_blend_epi16(chroma, mean, 0xAA), kV210ChromaOffsets);
    Ymm high, low;
    components<4>(even16, odd16, crossed, high, low);
    // Pixels 0-3 | 6-9 and 4-5 | 10-11 (the rest repeats), then in order.
    const Ymm w0 = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(high, low), kWordBytes);
    const Ymm w1 = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(high, low), kWordBytes);
    const __m128i w0High = _mm256_extracti128_si256(w0, 1);
    out0 = _mm256_castsi256_si128(w0);
    out1 = _mm_unpacklo_epi64(_mm256_castsi256_si128(w1), w0High);
    out2 = _mm_alignr_epi8(_mm256_extracti128_si256(w1, 1), w0High, 8);
}

using UnpackV210 = UNPACK_V210_TO_UYVY444v8_T<SseFlag::SSE2>;

}  // namespace

// Ordinary stores: streamed ones (whole vectors or halves) took this kernel longer a frame,
// fresh buffer or not.
[[gnu::target("avx2")]] void convertV210RowToR210Avx2(const uint8_t* s, uint8_t* d, uint32_t width,
                                                      uint32_t from) {
    __m128i out0, out1, out2;
    uint32_t x = from;
    // Steps with a pixel after them read its pair there.
    for (; x + 12 < width; x += 12) {
        v210Step(s + 8 * (x / 3), out0, out1, out2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 32), out2);
    }
    // The last 1 to 12 through a scratch that ends the row as the row-end rules say (a third
    // block for the pair after pixel 11).
    const uint32_t rem = width - x;
    alignas(32) uint8_t scratch[48] = {};
    alignas(16) uint8_t out[48];
    UnpackV210::prepareTail(scratch, s, x, rem);
    v210Step(scratch, out0, out1, out2);
    _mm_store_si128(reinterpret_cast<__m128i*>(out), out0);
    _mm_store_si128(reinterpret_cast<__m128i*>(out + 16), out1);
    _mm_store_si128(reinterpret_cast<__m128i*>(out + 32), out2);
    std::memcpy(d + 4 * x, out, 4 * std::size_t(rem));
}

void convertUyvyRowToR210Avx2(const uint8_t* source, uint8_t* destination, uint32_t width,
                              uint32_t from) {
    row<RowStores::kOrdinary, false>(source, destination, width, from);
}

void convertUyvyFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    convertRows(source, sourceRowBytes, destination, destinationRowBytes, width, height, 18,
                [width](auto kind, auto head, const uint8_t* s, uint8_t* d) {
                    row<decltype(kind)::value, decltype(head)::value>(s, d, width, 0);
                });
}

void convertV210FrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    if (width == 0) {
        return;  // no tail to end a row with
    }
    for (uint32_t y = 0; y < height; ++y) {
        convertV210RowToR210Avx2(
            static_cast<const uint8_t*>(source) + std::ptrdiff_t(y) * sourceRowBytes,
            static_cast<uint8_t*>(destination) + std::ptrdiff_t(y) * destinationRowBytes, width, 0);
    }
}

}  // namespace QMH::PixelConversion
