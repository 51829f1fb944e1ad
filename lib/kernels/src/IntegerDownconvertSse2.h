// SSE2 form of the integer-weight down-converters, instantiated per kernel from its
// description. Bit-exact with the reference: 8 source pixels a step with 16-bit weighted
// sums (they cannot overflow: at most 255 times the gain), the matrix as pairwise
// multiply-adds into 32-bit sums, a signed saturating pack and the sign bit flipped; the
// horizontal pass in 32-bit integers from the intermediate row.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "IntegerDownconvert.h"

namespace qmh::kernels::integer::sse2 {

template <const Spec& S>
struct Downconvert {
    static constexpr const ColourSet& C = *S.colour;
    static constexpr const Resampler& H = *S.horizontal;
    static constexpr int kGroups = S.sourceWidth / 8;
    static_assert(S.sourceWidth % 8 == 0 && S.sourceWidth / 2 % H.inputs == 0);
    static_assert((S.sourceWidth / H.inputs) * H.outputs == kOutputWidth);

    static __m128i Pairs(int16_t lo, int16_t hi) {
        return _mm_set1_epi32(int32_t(uint16_t(lo)) | int32_t(uint32_t(uint16_t(hi)) << 16));
    }

    // Luma of four pixels from v = Cb Y Cr Y Cb Y Cr Y: (g Y + a Cb + b Cr + oy) >> shift.
    static __m128i Luma(__m128i v) {
        const __m128i gy = _mm_madd_epi16(v, _mm_unpacklo_epi32(Pairs(C.a, C.g), Pairs(C.b, C.g)));
        const __m128i swapped = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128i other =
            _mm_madd_epi16(swapped, _mm_unpacklo_epi32(Pairs(C.b, 0), Pairs(C.a, 0)));
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(gy, other), _mm_set1_epi32(C.oy)),
                              C.shift);
    }

    // Sums of one line's taps for 8 source pixels, through the matrix, into one group of the
    // intermediate row: 8 luma values, 4 Cb, 4 Cr.
    [[gnu::always_inline]] static inline void Group(const uint8_t* const* rows, const __m128i* w,
                                                    int taps, int offset, uint8_t* out) {
        const __m128i zero = _mm_setzero_si128();
        __m128i lo = zero, hi = zero;
        for (int k = 0; k < taps; ++k) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + offset));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w[k]));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w[k]));
        }
        const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
        const __m128i luma = _mm_xor_si128(_mm_packs_epi32(Luma(lo), Luma(hi)), flip);
        const __m128i even = _mm_set1_epi32(0xFFFF);
        const __m128i c = _mm_packs_epi32(_mm_and_si128(lo, even), _mm_and_si128(hi, even));
        const __m128i cb = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(c, Pairs(C.c1, C.c2)), _mm_set1_epi32(C.ocb)), C.shift);
        const __m128i cr = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(c, Pairs(C.d1, C.d2)), _mm_set1_epi32(C.ocr)), C.shift);
        _mm_store_si128(reinterpret_cast<__m128i*>(out), luma);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16),
                        _mm_xor_si128(_mm_packs_epi32(cb, cr), flip));
    }

    // One sequence resampled: `at(i)` is value i's place in the row (16-bit units).
    template <int Count, class At>
    [[gnu::always_inline]] static inline void Resample(const uint16_t* row, At at, uint8_t* out) {
        for (int block = 0; block < Count / H.outputs; ++block) {
            const int base = block * H.inputs;
            for (int i = 0; i < H.outputs; ++i) {
                const Resampler::Output& o = H.out[size_t(i)];
                uint32_t sum = uint32_t(o.weight[0]) * row[at(base + o.first)];
                if (o.weight[1] != 0) {
                    sum += uint32_t(o.weight[1]) * row[at(base + o.first + 1)];
                }
                if (o.weight[2] != 0) {
                    sum += uint32_t(o.weight[2]) * row[at(base + o.first + 2)];
                }
                out[block * H.outputs + i] = uint8_t(sum >> (8 + H.shift));
            }
        }
    }

    static void Run(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
        const auto* src = static_cast<const uint8_t*>(source);
        auto* dst = static_cast<uint8_t*>(destination);
        for (int i = 0;; ++i) {
            const int line = NthLine(S, field, i);
            if (line < 0) {
                return;
            }
            int rowIndex[kMaxTaps], weight[kMaxTaps];
            const int taps = LineTaps(S, line, rowIndex, weight);
            const uint8_t* rows[kMaxTaps];
            __m128i w[kMaxTaps];
            for (int k = 0; k < taps; ++k) {
                rows[k] = src + ptrdiff_t(rowIndex[k]) * srcRowBytes;
                w[k] = _mm_set1_epi16(int16_t(weight[k]));
            }
            uint8_t* row = dst + IntermediateOffset(S, line);
            for (int g = 0; g < kGroups; ++g) {
                Group(rows, w, taps, 16 * g, row + 32 * g);
            }

            // Every value is read before the line, which may lie over the row, is written.
            const auto* values =
                reinterpret_cast<const uint16_t*>(__builtin_assume_aligned(row, 16));
            alignas(16) uint8_t y[kOutputWidth], cb[kOutputWidth / 2], cr[kOutputWidth / 2];
            Resample<kOutputWidth>(
                values, [](int n) { return 16 * (n / 8) + n % 8; }, y);
            Resample<kOutputWidth / 2>(
                values, [](int n) { return 16 * (n / 4) + 8 + n % 4; }, cb);
            Resample<kOutputWidth / 2>(
                values, [](int n) { return 16 * (n / 4) + 12 + n % 4; }, cr);
            uint8_t* out = dst + ptrdiff_t(line) * kLineBytes;
            for (int k = 0; k < kOutputWidth / 2; k += 8) {
                // Cb Y Cr Y for 8 pairs: interleave chroma, then chroma with luma.
                const __m128i c =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + k)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + k)));
                const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(y + 2 * k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), _mm_unpacklo_epi8(c, l));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k + 16),
                                 _mm_unpackhi_epi8(c, l));
            }
        }
    }
};

}  // namespace qmh::kernels::integer::sse2
