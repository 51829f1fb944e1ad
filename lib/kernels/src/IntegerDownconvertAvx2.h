// AVX2 form of the integer-weight down-converters, instantiated per kernel from its
// description, bit-exact with the reference. One output line at a time, all in cache:
//
// - the vertical sums of 32 source bytes from pairs of rows interleaved byte by byte, each
//   pair weighted by one multiply-add of bytes (the sums stay below 255 times the gain); a
//   line of one row carries its weight in the matrix instead, where the product fits;
// - the matrix as 32-bit multiply-adds (the luma's chroma terms once per pair);
// - no intermediate row: the line's bytes come from the matrix's results in registers. One
//   value a sample (720 wide): the matrix makes the high bytes of U only. Otherwise it keeps
//   the signed values v = U - 32768 (a signed saturating pack), and the samples are pair means
//   (1440), high bytes and pair means (480), or pairs weighted 3 1, 2 2, 1 3 (960), each a
//   multiply-add whose byte 2 is the sample. From 640 and 1280, each eight (sixteen) values'
//   nine samples (the same multiply-adds) go to a row per sequence, interleaved at the end of
//   the line. The matrix runs over the whole line before the resampling (in AVX-512 where
//   the processor has it).
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "IntegerDownconvert.h"

namespace qmh::kernels::integer::avx2 {

[[gnu::target("avx2")]] inline __m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] inline void store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
[[gnu::target("avx2")]] inline void storeTwo(void* low, void* high, __m256i v) {
    _mm_storeu_si128(static_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(static_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

template <const Spec& S>
struct Downconvert {
    static constexpr const ColourSet& kC = *S.colour;
    static constexpr const Resampler& kH = *S.horizontal;
    static constexpr int kWidth = S.sourceWidth;
    // One value a sample: the samples are the high bytes of U.
    static constexpr bool kHighOnly = kH.inputs == 1 && kH.outputs == 1 && kH.shift == 0;
    // Two values a sample, equally weighted: (v0 + v1 + 65536) >> 9 of the signed values
    // v = U - 32768, a multiply-add of neighbours.
    static constexpr bool kPairMean = kH.inputs == 2 && kH.outputs == 1 && kH.shift == 1 &&
                                      kH.out[0].first == 0 && kH.out[0].weight[0] == 1 &&
                                      kH.out[0].weight[1] == 1 && kH.out[0].weight[2] == 0;
    // Three samples from two values: the first value's high byte, the pair's mean, the second
    // value's high byte (the 480-wide sources).
    static constexpr bool kTwoToThree =
        kH.inputs == 2 && kH.outputs == 3 && kH.shift == 1 && kH.out[0].first == 0 &&
        kH.out[0].weight[0] == 2 && kH.out[0].weight[1] == 0 && kH.out[1].first == 0 &&
        kH.out[1].weight[0] == 1 && kH.out[1].weight[1] == 1 && kH.out[2].first == 1 &&
        kH.out[2].weight[0] == 2 && kH.out[2].weight[1] == 0;
    // Three samples from four values weighted 3 1, 2 2 and 1 3 (the 960-wide sources).
    static constexpr bool kFourToThree =
        kH.inputs == 4 && kH.outputs == 3 && kH.shift == 2 && kH.out[0].first == 0 &&
        kH.out[0].weight[0] == 3 && kH.out[0].weight[1] == 1 && kH.out[1].first == 1 &&
        kH.out[1].weight[0] == 2 && kH.out[1].weight[1] == 2 && kH.out[2].first == 2 &&
        kH.out[2].weight[0] == 1 && kH.out[2].weight[1] == 3 && kH.out[0].weight[2] == 0 &&
        kH.out[1].weight[2] == 0 && kH.out[2].weight[2] == 0;
    static_assert(!kFourToThree || kWidth % 32 == 0);
    // Nine samples from eight values: the ends the first and the last value, sample k between
    // them values k-1 and k weighted k and 8-k (the 640-wide sources).
    static constexpr bool kEightToNine = [] {
        bool same = kH.inputs == 8 && kH.outputs == 9 && kH.shift == 3;
        for (int k = 0; same && k < 9; ++k) {
            const Resampler::Output& o = kH.out[size_t(k)];
            const int first = k == 0 ? 0 : k - 1;
            const int w0 = k == 0 || k == 8 ? 8 : k;
            same =
                o.first == first && o.weight[0] == w0 && o.weight[1] == 8 - w0 && o.weight[2] == 0;
        }
        return same;
    }();
    static_assert(!kEightToNine || kWidth % 32 == 0);
    // Nine samples from sixteen values, with the weights of Sixteen (the 1280-wide sources).
    static constexpr bool kSixteenToNine = [] {
        bool same = kH.inputs == kFrom1280.inputs && kH.outputs == kFrom1280.outputs &&
                    kH.shift == kFrom1280.shift;
        for (int k = 0; same && k < kH.outputs; ++k) {
            same = kH.out[size_t(k)].first == kFrom1280.out[size_t(k)].first &&
                   kH.out[size_t(k)].weight == kFrom1280.out[size_t(k)].weight;
        }
        return same;
    }();
    static_assert(!kSixteenToNine || kWidth % 32 == 0);
    // The signed values v = U - 32768 kept rather than U.
    static constexpr bool kSigned =
        kPairMean || kTwoToThree || kFourToThree || kEightToNine || kSixteenToNine;
    static_assert(kHighOnly || kSigned, "a resampler with no vector form");
    static constexpr int kShift = kC.shift + (kHighOnly ? 8 : 0);
    static_assert(kWidth % 2 == 0 && kWidth >= 32);
    static_assert((kWidth / kH.inputs) * kH.outputs == kOutputWidth);
    // Weights are signed bytes, and 255 times a line's gain fits in 16 bits.
    static constexpr bool kSmallGains = [] {
        for (int line = 0; line < S.lines; ++line) {
            if (lineGain(S, line) > 127) {
                return false;
            }
        }
        return true;
    }();
    static_assert(kSmallGains);

    // The offsets with U's 32768 added before the shift, (x + (32768 << shift)) >> shift,
    // unless the signed values are kept.
    static constexpr int32_t biased(int32_t offset) {
        return offset + (kSigned ? 0 : int32_t(32768) << kC.shift);
    }

    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i words(int16_t w0, int16_t w1,
                                                                            int16_t w2,
                                                                            int16_t w3) {
        return _mm256_set1_epi64x(int64_t(uint16_t(w0)) | int64_t(uint16_t(w1)) << 16 |
                                  int64_t(uint16_t(w2)) << 32 |
                                  int64_t(uint64_t(uint16_t(w3)) << 48));
    }

    // A line's weights: each pair of rows' as the byte pair of a multiply-add, and the matrix's
    // (times the row's weight where a line reads one row, so that its bytes need no
    // multiplying).
    struct Weights {
        __m256i rows[(kMaxTaps + 1) / 2];
        __m256i common, luma, cb, cr;
    };
    static constexpr bool scaledMatrixFits(int scale) {
        for (int v : {kC.g, kC.a, kC.b, kC.c1, kC.c2, kC.d1, kC.d2}) {
            if (v * scale > 32767 || v * scale < -32768) {
                return false;
            }
        }
        return true;
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline void matrix(Weights& w, int scale) {
        const auto m = [scale](int v) { return int16_t(v * scale); };
        w.common = words(m(kC.a), m(kC.b), m(kC.a), m(kC.b));
        w.luma = words(0, m(kC.g), 0, m(kC.g));
        w.cb = words(m(kC.c1), m(kC.c2), m(kC.c1), m(kC.c2));
        w.cr = words(m(kC.d1), m(kC.d2), m(kC.d1), m(kC.d2));
    }

    // Two 16-bit signed packs: the high bytes before their byte pack, or the signed values.
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i pack(__m256i a, __m256i b) {
        return _mm256_packs_epi32(a, b);
    }

    // 16 pixels from 32 bytes of each row: their luma (pixels 0-7 | 8-15) and chroma
    // (Cb 0-3, Cr 0-3 | Cb 4-7, Cr 4-7) through the matrix, as 16-bit values.
    template <int Taps>
    [[gnu::target("avx2"), gnu::always_inline]] static inline void pixels(
        const uint8_t* const* rows, const Weights& w, ptrdiff_t at, __m256i& luma,
        __m256i& chroma) {
        const __m256i zero = _mm256_setzero_si256();
        __m256i lo = zero, hi = zero;
        if constexpr (Taps == 0) {
            // One row, its weight in the matrix.
            const __m256i a = load(rows[0] + at);
            lo = _mm256_unpacklo_epi8(a, zero);
            hi = _mm256_unpackhi_epi8(a, zero);
        }
        for (int k = 0; k < Taps; k += 2) {
            const __m256i a = load(rows[k] + at);
            const __m256i b = k + 1 < Taps ? load(rows[k + 1] + at) : zero;
            lo = _mm256_add_epi16(lo,
                                  _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w.rows[k / 2]));
            hi = _mm256_add_epi16(hi,
                                  _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w.rows[k / 2]));
        }
        // The chroma of each pair, Cb Cr, then per pair the luma's common part a Cb + b Cr
        // (with the offset) once, and g Y per pixel.
        const __m256i even = _mm256_set1_epi32(0xFFFF);
        const __m256i c =
            _mm256_packs_epi32(_mm256_and_si256(lo, even), _mm256_and_si256(hi, even));
        const __m256i common =
            _mm256_add_epi32(_mm256_madd_epi16(c, w.common), _mm256_set1_epi32(biased(kC.oy)));
        const __m256i g = w.luma;
        const __m256i y0 =
            _mm256_add_epi32(_mm256_madd_epi16(lo, g), _mm256_unpacklo_epi32(common, common));
        const __m256i y1 =
            _mm256_add_epi32(_mm256_madd_epi16(hi, g), _mm256_unpackhi_epi32(common, common));
        luma = pack(_mm256_srai_epi32(y0, kShift), _mm256_srai_epi32(y1, kShift));
        const __m256i cb = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(c, w.cb), _mm256_set1_epi32(biased(kC.ocb))),
            kShift);
        const __m256i cr = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(c, w.cr), _mm256_set1_epi32(biased(kC.ocr))),
            kShift);
        chroma = pack(cb, cr);
    }

    // AVX-512 steps in their merging forms over every lane: the plain forms' undefined
    // sources set off GCC 12's uninitialised-value warning.
    [[gnu::target("avx512f"), gnu::always_inline]] static inline __m512i broadcast(__m256i v) {
        return _mm512_mask_broadcast_i64x4(_mm512_setzero_si512(), 0xFF, v);
    }
    [[gnu::target("avx512f"), gnu::always_inline]] static inline __m512i shifted(__m512i v) {
        return _mm512_mask_srai_epi32(v, 0xFFFF, v, kShift);
    }
    [[gnu::target("avx512f"), gnu::always_inline]] static inline __m512i doubled(__m512i v,
                                                                                 bool high) {
        return high ? _mm512_mask_unpackhi_epi32(v, 0xFFFF, v, v)
                    : _mm512_mask_unpacklo_epi32(v, 0xFFFF, v, v);
    }

    // The line in steps of 32 pixels; where the width is not a multiple of 32, the last step
    // overlaps the one before (its samples are written twice, the same).
    static constexpr int kSteps = (kWidth + 31) / 32;
    static constexpr ptrdiff_t stepAt(ptrdiff_t i) {
        return 32 * i + 32 <= kWidth ? 32 * i : kWidth - 32;
    }

    // The matrix over a whole line with AVX-512: 32 pixels a step from 64 bytes of each row,
    // the steps of Pixels at `at` and `at` + 32 in one register's four lanes, stored as the
    // two steps' luma and then their chroma. Called once a line, apart from the AVX2 code.
    template <int Taps>
    [[gnu::target("avx2,avx512f,avx512bw"), gnu::noinline]] static void matrixAvx512(
        const uint8_t* const* rows, const Weights& narrow, __m256i (*matrix)[4]) {
        __m512i rowWeights[(kMaxTaps + 1) / 2];
        for (int k = 0; k < Taps; k += 2) {
            rowWeights[k / 2] = broadcast(narrow.rows[k / 2]);
        }
        const __m512i common = broadcast(narrow.common);
        const __m512i g = broadcast(narrow.luma);
        const __m512i cbWeights = broadcast(narrow.cb);
        const __m512i crWeights = broadcast(narrow.cr);
        const __m512i zero = _mm512_setzero_si512();
        const __m512i even = _mm512_set1_epi32(0xFFFF);
        for (ptrdiff_t i = 0; i < kSteps; ++i) {
            const ptrdiff_t at = 2 * stepAt(i);
            __m512i lo = zero, hi = zero;
            if constexpr (Taps == 0) {
                const __m512i a = _mm512_loadu_si512(rows[0] + at);
                lo = _mm512_unpacklo_epi8(a, zero);
                hi = _mm512_unpackhi_epi8(a, zero);
            }
            for (int k = 0; k < Taps; k += 2) {
                const __m512i a = _mm512_loadu_si512(rows[k] + at);
                const __m512i b = k + 1 < Taps ? _mm512_loadu_si512(rows[k + 1] + at) : zero;
                lo = _mm512_add_epi16(
                    lo, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), rowWeights[k / 2]));
                hi = _mm512_add_epi16(
                    hi, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), rowWeights[k / 2]));
            }
            const __m512i c =
                _mm512_packs_epi32(_mm512_and_si512(lo, even), _mm512_and_si512(hi, even));
            const __m512i shared =
                _mm512_add_epi32(_mm512_madd_epi16(c, common), _mm512_set1_epi32(biased(kC.oy)));
            const __m512i y0 = _mm512_add_epi32(_mm512_madd_epi16(lo, g), doubled(shared, false));
            const __m512i y1 = _mm512_add_epi32(_mm512_madd_epi16(hi, g), doubled(shared, true));
            const __m512i cb = shifted(_mm512_add_epi32(_mm512_madd_epi16(c, cbWeights),
                                                        _mm512_set1_epi32(biased(kC.ocb))));
            const __m512i cr = shifted(_mm512_add_epi32(_mm512_madd_epi16(c, crWeights),
                                                        _mm512_set1_epi32(biased(kC.ocr))));
            _mm512_storeu_si512(&matrix[i][0], _mm512_packs_epi32(shifted(y0), shifted(y1)));
            _mm512_storeu_si512(&matrix[i][2], _mm512_packs_epi32(cb, cr));
        }
    }

    // The samples of each sequence, with room for the last store's 7 bytes.
    struct SamplePlanes {
        alignas(32) uint8_t y[kOutputWidth + 16];
        alignas(32) uint8_t cb[kOutputWidth / 2 + 16];
        alignas(32) uint8_t cr[kOutputWidth / 2 + 16];
    };
    static constexpr bool kSamplePlanes = kEightToNine || kSixteenToNine;
    struct NoPlanes {};
    using Planes = std::conditional_t<kSamplePlanes, SamplePlanes, NoPlanes>;

    // Means of neighbouring signed values, as samples.
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i mean(__m256i v) {
        return _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(v, _mm256_set1_epi16(1)), _mm256_set1_epi32(65536)),
            9);
    }

    // Which byte of the luma (or else the chroma) register gives each of the 24 bytes that 8
    // source pixels make, Cb Y Cr Y for 6 pixel pairs. A register holds the high bytes of its
    // values (odd bytes) and, in bytes 2, 6, 10 and 14, the means of the pairs 0-1, 2-3, ...
    struct Byte {
        bool luma;
        uint8_t at;
    };
    static constexpr std::array<Byte, 24> kTripleBytes = {
        {{false, 1}, {true, 1},  {false, 9},  {true, 2},     // Cb0 Y0 Cr0 Y01
         {false, 2}, {true, 3},  {false, 10}, {true, 5},     // Cb01 Y1 Cr01 Y2
         {false, 3}, {true, 6},  {false, 11}, {true, 7},     // Cb1 Y23 Cr1 Y3
         {false, 5}, {true, 9},  {false, 13}, {true, 10},    // Cb2 Y4 Cr2 Y45
         {false, 6}, {true, 11}, {false, 14}, {true, 13},    // Cb23 Y5 Cr23 Y6
         {false, 7}, {true, 14}, {false, 15}, {true, 15}}};  // Cb3 Y67 Cr3 Y7
    // The shuffle of output bytes first + 0..15 from the luma (or chroma) register; 0x80 where
    // the other one gives the byte or past the 24.
    static constexpr std::array<uint8_t, 32> tripleMask(int first, bool luma) {
        std::array<uint8_t, 32> m{};
        for (int i = 0; i < 16; ++i) {
            const int n = first + i;
            const bool mine = n < 24 && kTripleBytes[size_t(n)].luma == luma;
            m[size_t(i)] = m[size_t(i + 16)] = mine ? kTripleBytes[size_t(n)].at : 0x80;
        }
        return m;
    }
    struct alignas(32) TripleMasks {
        std::array<std::array<uint8_t, 32>, 4> m = {tripleMask(0, true), tripleMask(0, false),
                                                    tripleMask(16, true), tripleMask(16, false)};
    };
    static constexpr TripleMasks kTripleMasks{};

    // Signed values with the pairs' means, (v0 + v1) >> 9 as byte 2 of (v0 + v1) << 7, in
    // bytes 2, 6, 10 and 14 (the low bytes of the odd values, unused).
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i withMeans(__m256i v) {
        const __m256i means = _mm256_madd_epi16(v, _mm256_set1_epi16(128));
        return _mm256_blendv_epi8(v, means, _mm256_set1_epi32(0x00FF0000));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i mask(int i) {
        return _mm256_load_si256(
            reinterpret_cast<const __m256i*>(kTripleMasks.m[size_t(i)].data()));
    }

    // 16 pixels' signed luma (0-7 | 8-15) and chroma (Cb 0-3, Cr 0-3 | Cb 4-7, Cr 4-7) as
    // 48 bytes of the line, each half's 24 in turn; the signed bytes flipped to U's.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void triple(__m256i luma,
                                                                          __m256i chroma,
                                                                          uint8_t* out) {
        const __m256i y = withMeans(luma), c = withMeans(chroma);
        const __m256i flip = _mm256_set1_epi8(int8_t(0x80));
        const __m256i first = _mm256_xor_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(y, mask(0)), _mm256_shuffle_epi8(c, mask(1))),
            flip);
        const __m256i rest = _mm256_xor_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(y, mask(2)), _mm256_shuffle_epi8(c, mask(3))),
            flip);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(rest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(rest, 1));
    }

    // 16 pixels' signed luma and chroma as the 24 bytes of their 12 samples, each half's 12 in
    // turn. A sample (w0 v0 + w1 v1) >> 10 is byte 2 of the multiply-add 64 (w0 v0 + w1 v1):
    // the outer samples of each block of four values (luma 0-3, 4-7; Cb 0-3, Cr 0-3) from the
    // values in place, the middle ones (2 2) from the luma's and the chroma's values moved a
    // word, together. A half's 16-byte store reaches 4 bytes past its samples, which the next
    // store writes over; the line's last one (`last`) writes only its own.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void fourToThree(__m256i luma,
                                                                               __m256i chroma,
                                                                               uint8_t* out,
                                                                               bool last) {
        const __m256i outer = _mm256_setr_epi16(192, 64, 64, 192, 192, 64, 64, 192, 192, 64, 64,
                                                192, 192, 64, 64, 192);
        // Y0 Y2 Y3 Y5 and Cb0 Cb2 Cr0 Cr2 at bytes 2, 6, 10, 14; then Y1 Cb1 Y4 Cr1.
        const __m256i y = _mm256_madd_epi16(luma, outer);
        const __m256i c = _mm256_madd_epi16(chroma, outer);
        const __m256i middle = _mm256_madd_epi16(
            _mm256_blend_epi32(_mm256_bsrli_epi128(luma, 2), _mm256_bslli_epi128(chroma, 2), 0xAA),
            _mm256_set1_epi16(128));
        // Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5 in each half.
        const __m256i fromY = _mm256_setr_epi8(
            -128, 2, -128, -128, -128, 6, -128, 10, -128, -128, -128, 14, -128, -128, -128, -128,
            -128, 2, -128, -128, -128, 6, -128, 10, -128, -128, -128, 14, -128, -128, -128, -128);
        const __m256i fromC = _mm256_setr_epi8(
            2, -128, 10, -128, -128, -128, -128, -128, 6, -128, 14, -128, -128, -128, -128, -128, 2,
            -128, 10, -128, -128, -128, -128, -128, 6, -128, 14, -128, -128, -128, -128, -128);
        const __m256i fromMiddle = _mm256_setr_epi8(
            -128, -128, -128, 2, 6, -128, 14, -128, -128, 10, -128, -128, -128, -128, -128, -128,
            -128, -128, -128, 2, 6, -128, 14, -128, -128, 10, -128, -128, -128, -128, -128, -128);
        const __m256i bytes = _mm256_xor_si256(
            _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(y, fromY), _mm256_shuffle_epi8(c, fromC)),
                _mm256_shuffle_epi8(middle, fromMiddle)),
            _mm256_set1_epi8(int8_t(0x80)));
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        if (last) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
            const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
            std::memcpy(out + 20, &tail, 4);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), high);
        }
    }

    // Each 8 signed values of a half as the 9 bytes of their samples, in bytes 0-8. A sample
    // (w0 v0 + w1 v1) >> 11 is byte 2 of the multiply-add 32 (w0 v0 + w1 v1): samples 1, 3, 5
    // and 7 from the pairs in place, 2, 4 and 6 from the pairs a value on; the ends are the
    // high bytes of the first and the last value.
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i nine(__m256i v) {
        const __m256i odd = _mm256_srli_epi32(
            _mm256_madd_epi16(v, _mm256_setr_epi16(32, 224, 96, 160, 160, 96, 224, 32, 32, 224, 96,
                                                   160, 160, 96, 224, 32)),
            16);
        const __m256i even = _mm256_madd_epi16(
            _mm256_bsrli_epi128(v, 2),
            _mm256_setr_epi16(64, 192, 128, 128, 192, 64, 0, 0, 64, 192, 128, 128, 192, 64, 0, 0));
        // Bytes: s1 . s2 . s3 . s4 . s5 . s6 . s7 . ; then v0's high byte at 1, v7's at 15.
        const __m256i ends = _mm256_setr_epi8(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0,
                                              -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
        const __m256i all = _mm256_blendv_epi8(_mm256_blend_epi16(odd, even, 0xAA), v, ends);
        const __m256i order = _mm256_setr_epi8(1, 0, 2, 4, 6, 8, 10, 12, 15, -128, -128, -128, -128,
                                               -128, -128, -128, 1, 0, 2, 4, 6, 8, 10, 12, 15, -128,
                                               -128, -128, -128, -128, -128, -128);
        return _mm256_xor_si256(_mm256_shuffle_epi8(all, order), _mm256_set1_epi8(int8_t(0x80)));
    }

    // Each sixteen signed values of a half, p0-7 in `p` and q8-15 in `q`, as the 9 bytes of
    // their samples, in bytes 0-8. A sample (sum w v) >> 12 is byte 2 of the multiply-adds
    // 16 (sum w v): samples 0-3 from the pairs of p in place and a value on, 5-8 from the pairs
    // of q in place and a value back, sample 4 from p7 and q8.
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i sixteen(__m256i p,
                                                                              __m256i q) {
        const __m256i first = _mm256_add_epi32(
            _mm256_madd_epi16(
                p, _mm256_setr_epi16(144, 112, 0, 80, 0, 48, 0, 16, 144, 112, 0, 80, 0, 48, 0, 16)),
            _mm256_madd_epi16(_mm256_bslli_epi128(p, 2),
                              _mm256_setr_epi16(0, 0, 32, 144, 64, 144, 96, 144, 0, 0, 32, 144, 64,
                                                144, 96, 144)));
        const __m256i last = _mm256_add_epi32(
            _mm256_madd_epi16(
                q, _mm256_setr_epi16(16, 0, 48, 0, 80, 0, 112, 144, 16, 0, 48, 0, 80, 0, 112, 144)),
            _mm256_madd_epi16(_mm256_bsrli_epi128(q, 2),
                              _mm256_setr_epi16(144, 96, 144, 64, 144, 32, 0, 0, 144, 96, 144, 64,
                                                144, 32, 0, 0)));
        const __m256i middle = _mm256_madd_epi16(
            _mm256_alignr_epi8(q, p, 14),
            _mm256_setr_epi16(128, 128, 0, 0, 0, 0, 0, 0, 128, 128, 0, 0, 0, 0, 0, 0));
        // Bytes: s0 . s5 s4 s1 . s6 . s2 . s7 . s3 . s8 .
        const __m256i fourth = _mm256_setr_epi8(0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m256i all =
            _mm256_blendv_epi8(_mm256_blend_epi16(_mm256_srli_epi32(first, 16), last, 0xAA),
                               _mm256_slli_epi32(middle, 8), fourth);
        const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 3, 2, 6, 10, 14, -128, -128, -128, -128,
                                               -128, -128, -128, 0, 4, 8, 12, 3, 2, 6, 10, 14, -128,
                                               -128, -128, -128, -128, -128, -128);
        return _mm256_xor_si256(_mm256_shuffle_epi8(all, order), _mm256_set1_epi8(int8_t(0x80)));
    }

    // The samples of 32 pixels from their luma and chroma through the matrix.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void resample(const __m256i* luma,
                                                                            const __m256i* chroma,
                                                                            ptrdiff_t x, Planes& p,
                                                                            uint8_t* out) {
        if constexpr (kHighOnly) {
            // Luma 0-7, 16-23 | 8-15, 24-31; Cb Cr 0-3, 8-11 | 4-7, 12-15, each Cb by its Cr.
            const __m256i y = _mm256_packus_epi16(luma[0], luma[1]);
            const __m256i c = _mm256_shuffle_epi8(
                _mm256_packus_epi16(chroma[0], chroma[1]),
                _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5,
                                 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
            store(out + 2 * x, _mm256_unpacklo_epi8(c, y));
            store(out + 2 * x + 32, _mm256_unpackhi_epi8(c, y));
        } else if constexpr (kFourToThree) {
            fourToThree(luma[0], chroma[0], out + 3 * x / 2, false);
            fourToThree(luma[1], chroma[1], out + 3 * x / 2 + 24, x + 32 >= kWidth);
        } else if constexpr (kTwoToThree) {
            triple(luma[0], chroma[0], out + 3 * x);
            triple(luma[1], chroma[1], out + 3 * x + 48);
        } else if constexpr (kEightToNine) {
            // Blocks of eight: luma 0-7 | 8-15 and 16-23 | 24-31; Cb 0-7 | Cr 0-7 and the 8-15s
            // once each register's chroma is put in order. Each 16-byte store's last 7 bytes
            // are written over by the next.
            const ptrdiff_t block = x / 8;
            for (int i = 0; i < 2; ++i) {
                storeTwo(p.y + 9 * (block + 2 * i), p.y + 9 * (block + 2 * i + 1), nine(luma[i]));
            }
            for (int i = 0; i < 2; ++i) {
                const __m256i c = _mm256_permute4x64_epi64(chroma[i], _MM_SHUFFLE(3, 1, 2, 0));
                storeTwo(p.cb + 9 * (block / 2 + i), p.cr + 9 * (block / 2 + i), nine(c));
            }
        } else if constexpr (kSixteenToNine) {
            // Blocks of sixteen: luma 0-7 | 16-23 and 8-15 | 24-31; Cb 0-7 | Cr 0-7 and the
            // 8-15s. Each 16-byte store's last 7 bytes are written over by the next.
            const ptrdiff_t block = x / 16;
            storeTwo(p.y + 9 * block, p.y + 9 * (block + 1),
                     sixteen(_mm256_permute2x128_si256(luma[0], luma[1], 0x20),
                             _mm256_permute2x128_si256(luma[0], luma[1], 0x31)));
            storeTwo(p.cb + 9 * (block / 2), p.cr + 9 * (block / 2),
                     sixteen(_mm256_permute4x64_epi64(chroma[0], _MM_SHUFFLE(3, 1, 2, 0)),
                             _mm256_permute4x64_epi64(chroma[1], _MM_SHUFFLE(3, 1, 2, 0))));
        } else if constexpr (kPairMean) {
            // Luma 0-3, 8-11 | 4-7, 12-15; Cb 0-1, Cr 0-1, Cb 4-5, Cr 4-5 | the 2-3s and 6-7s.
            const __m256i y = _mm256_packs_epi32(mean(luma[0]), mean(luma[1]));
            const __m256i c = _mm256_packs_epi32(mean(chroma[0]), mean(chroma[1]));
            const __m256i bytes = _mm256_permutevar8x32_epi32(
                _mm256_packus_epi16(y, c), _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
            store(out + x,
                  _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(8, 0, 10, 1, 9, 2, 11, 3, 12, 4, 14,
                                                              5, 13, 6, 15, 7, 8, 0, 10, 1, 9, 2,
                                                              11, 3, 12, 4, 14, 5, 13, 6, 15, 7)));
        }
    }

    template <int Taps, bool Wide>
    [[gnu::target("avx2"), gnu::always_inline]] static inline void intermediate(
        const uint8_t* const* rows, const Weights& w, Planes& p, uint8_t* out) {
        // Two loops, the matrix over the whole line first, its registers kept in L1: each
        // loop's body is short enough for the out-of-order window to overlap its steps, where
        // one loop's chain from the loads to the samples' stores (some 40 cycles) held these
        // kernels at about half the pipes' throughput.
        alignas(64) __m256i matrix[kSteps][4];
        if constexpr (Wide) {
            matrixAvx512<Taps>(rows, w, matrix);
        } else {
            for (ptrdiff_t i = 0; i < kSteps; ++i) {
                pixels<Taps>(rows, w, 2 * stepAt(i), matrix[i][0], matrix[i][2]);
                pixels<Taps>(rows, w, 2 * stepAt(i) + 32, matrix[i][1], matrix[i][3]);
            }
        }
        for (ptrdiff_t i = 0; i < kSteps; ++i) {
            resample(&matrix[i][0], &matrix[i][2], stepAt(i), p, out);
        }
    }

    // Cb Y Cr Y from the three sequences' samples.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void interleave(const uint8_t* y,
                                                                              const uint8_t* cb,
                                                                              const uint8_t* cr,
                                                                              uint8_t* out) {
        constexpr int kPairs = kOutputWidth / 2;
        for (ptrdiff_t step = 0; step < kPairs; step += 16) {
            const ptrdiff_t k = step + 16 <= kPairs ? step : kPairs - 16;
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + k));
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + k));
            const __m256i c = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_unpacklo_epi8(b, r)), _mm_unpackhi_epi8(b, r), 1);
            const __m256i l = load(y + 2 * k);
            const __m256i lo = _mm256_unpacklo_epi8(c, l);  // pairs 0-3 | 8-11
            const __m256i hi = _mm256_unpackhi_epi8(c, l);  // pairs 4-7 | 12-15
            store(out + 4 * k, _mm256_permute2x128_si256(lo, hi, 0x20));
            store(out + 4 * k + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }

    template <int Taps, bool Wide>
    [[gnu::target("avx2"), gnu::always_inline]] static inline void filterLine(
        const uint8_t* const* rows, const Weights& w, uint8_t* out) {
        Planes p;
        intermediate<Taps, Wide>(rows, w, p, out);
        if constexpr (kSamplePlanes) {
            interleave(p.y, p.cb, p.cr, out);
        }
    }

    [[gnu::target("avx2")]] static void run(const void* source, void* destination,
                                            int32_t srcRowBytes, int32_t field) {
        lines<false>(source, destination, srcRowBytes, field);
    }
    [[gnu::target("avx2")]] static void runAvx512(const void* source, void* destination,
                                                  int32_t srcRowBytes, int32_t field) {
        lines<true>(source, destination, srcRowBytes, field);
    }

    template <bool Wide>
    [[gnu::target("avx2"), gnu::always_inline]] static inline void lines(const void* source,
                                                                         void* destination,
                                                                         int32_t srcRowBytes,
                                                                         int32_t field) {
        const auto* src = static_cast<const uint8_t*>(source);
        auto* dst = static_cast<uint8_t*>(destination);
        for (int i = 0;; ++i) {
            const int line = nthLine(S, field, i);
            if (line < 0) {
                return;
            }
            int rowIndex[kMaxTaps], weights[kMaxTaps] = {};
            const int taps = lineTaps(S, line, rowIndex, weights);
            int weight[kMaxTaps + 1] = {};
            for (int k = 0; k < taps; ++k) {
                weight[k] = weights[k];
            }
            const uint8_t* rows[kMaxTaps + 1] = {};
            Weights w;
            for (int k = 0; k < taps; ++k) {
                rows[k] = src + ptrdiff_t(rowIndex[k]) * srcRowBytes;
            }
            for (int k = 0; k < taps; k += 2) {
                w.rows[k / 2] = _mm256_set1_epi16(int16_t(weight[k] | weight[k + 1] << 8));
            }
            const bool oneRow = taps == 1 && scaledMatrixFits(weight[0]);
            matrix(w, oneRow ? weight[0] : 1);
            uint8_t* out = dst + ptrdiff_t(line) * kLineBytes;
            // The number of taps fixed at compile time: five or four, or one to three rows of a
            // box filter (none where the matrix carries the one row's weight).
            if constexpr (S.vertical->rule != VerticalRule::kBoxOverlap) {
                filterLine<S.vertical->taps, Wide>(rows, w, out);
            } else if (oneRow) {
                filterLine<0, Wide>(rows, w, out);
            } else if (taps == 1) {
                filterLine<1, Wide>(rows, w, out);
            } else if (taps == 2) {
                filterLine<2, Wide>(rows, w, out);
            } else {
                filterLine<3, Wide>(rows, w, out);
            }
        }
    }
};

}  // namespace qmh::kernels::integer::avx2
