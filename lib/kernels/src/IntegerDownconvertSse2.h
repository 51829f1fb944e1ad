// SSE2 and SSSE3 forms of the integer-weight down-converters, instantiated per kernel from its
// description. Bit-exact with the reference: 8 source pixels a step with 16-bit weighted
// sums (they cannot overflow: at most 255 times the gain), the matrix as pairwise
// multiply-adds into 32-bit sums and a signed saturating pack. The intermediate row keeps
// those signed values (U - 32768) in three planes, luma, Cb and Cr, so that the horizontal
// pass reads each sequence contiguously: pairs of neighbours weighted by multiply-adds. The
// SSSE3 form (Ssse3) gathers those pairs by byte shuffles instead of one load each.
#pragma once

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "IntegerDownconvert.h"

namespace qmh::kernels::integer::sse2 {

template <const Spec& S, bool Ssse3 = false>
struct Downconvert {
    static constexpr const ColourSet& kC = *S.colour;
    static constexpr const Resampler& kH = *S.horizontal;
    static constexpr int kGroups = S.sourceWidth / 8;
    static_assert(S.sourceWidth % 8 == 0 && S.sourceWidth / 2 % kH.inputs == 0);
    static_assert((S.sourceWidth / kH.inputs) * kH.outputs == kOutputWidth);

    static __m128i pairs(int16_t lo, int16_t hi) {
        return _mm_set1_epi32(int32_t(uint16_t(lo)) | int32_t(uint32_t(uint16_t(hi)) << 16));
    }

    // Luma of four pixels from v = Cb Y Cr Y Cb Y Cr Y: (g Y + a Cb + b Cr + oy) >> shift.
    static __m128i lumaOf(__m128i v) {
        const __m128i gy =
            _mm_madd_epi16(v, _mm_unpacklo_epi32(pairs(kC.a, kC.g), pairs(kC.b, kC.g)));
        const __m128i swapped = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128i other =
            _mm_madd_epi16(swapped, _mm_unpacklo_epi32(pairs(kC.b, 0), pairs(kC.a, 0)));
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(gy, other), _mm_set1_epi32(kC.oy)),
                              kC.shift);
    }

    // Sums of one line's taps for 8 source pixels, through the matrix, as signed values (U -
    // 32768) into the planes of the intermediate row: 8 luma values, 4 Cb, 4 Cr.
    template <int Taps>
    [[gnu::always_inline]] static inline void group(const uint8_t* const* rows, const __m128i* w,
                                                    int g, uint8_t* planes) {
        const __m128i zero = _mm_setzero_si128();
        __m128i lo = zero, hi = zero;
        for (int k = 0; k < Taps; ++k) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + 16 * g));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w[k]));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w[k]));
        }
        const __m128i luma = _mm_packs_epi32(lumaOf(lo), lumaOf(hi));
        const __m128i even = _mm_set1_epi32(0xFFFF);
        const __m128i c = _mm_packs_epi32(_mm_and_si128(lo, even), _mm_and_si128(hi, even));
        const __m128i cb = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(c, pairs(kC.c1, kC.c2)), _mm_set1_epi32(kC.ocb)),
            kC.shift);
        const __m128i cr = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(c, pairs(kC.d1, kC.d2)), _mm_set1_epi32(kC.ocr)),
            kC.shift);
        const __m128i chroma = _mm_packs_epi32(cb, cr);
        _mm_store_si128(reinterpret_cast<__m128i*>(planes + kLuma + 16 * g), luma);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(planes + kCb + 8 * g), chroma);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(planes + kCr + 8 * g),
                         _mm_unpackhi_epi64(chroma, chroma));
    }

    template <int Taps>
    static void groups(const uint8_t* const* rows, const __m128i* w, uint8_t* planes) {
        for (int g = 0; g < kGroups; ++g) {
            group<Taps>(rows, w, g, planes);
        }
    }

    // The planes of the intermediate row (its layout is this routine's own): luma, Cb, Cr.
    static constexpr int kLuma = 0;
    static constexpr int kCb = 2 * S.sourceWidth;
    static constexpr int kCr = 3 * S.sourceWidth;

    // One plane of `count` outputs.
    template <int Count>
    [[gnu::always_inline]] static inline void resample(const uint8_t* plane, uint8_t* out) {
        const auto* v = reinterpret_cast<const int16_t*>(plane);
        if constexpr (kH.inputs == 1) {
            // U >> 8 is (v >> 8) + 128.
            const __m128i flip = _mm_set1_epi8(int8_t(0x80));
            for (int n = 0; n < Count; n += 8) {
                const __m128i a = _mm_srai_epi16(_mm_load_si128((const __m128i*)(v + n)), 8);
                const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(a, a), flip);
                _mm_storel_epi64((__m128i*)(out + n), bytes);
            }
        } else if constexpr (kH.inputs == 2 && kH.outputs == 1) {
            // Pairs summed by one multiply-add: (v0 + v1 + 65536) >> 9.
            const __m128i ones = _mm_set1_epi16(1);
            const __m128i bias = _mm_set1_epi32(65536);
            for (int n = 0; n < Count; n += 8) {
                const __m128i a = _mm_srai_epi32(
                    _mm_add_epi32(_mm_madd_epi16(_mm_load_si128((const __m128i*)(v + 2 * n)), ones),
                                  bias),
                    9);
                const __m128i b = _mm_srai_epi32(
                    _mm_add_epi32(
                        _mm_madd_epi16(_mm_load_si128((const __m128i*)(v + 2 * n + 8)), ones),
                        bias),
                    9);
                const __m128i words = _mm_packs_epi32(a, b);
                _mm_storel_epi64((__m128i*)(out + n), _mm_packus_epi16(words, words));
            }
        } else {
            // Eight outputs a step: each output's first two (and third) inputs gathered as a
            // 32-bit pair, weighted by one multiply-add; the pattern repeats every Period
            // outputs.
            for (int base = 0; base < Count; base += kPeriodOutputs) {
                const int16_t* in = v + base / kH.outputs * kH.inputs;
                for (int c = 0; c < kPeriodOutputs / 8; ++c) {
                    __m128i lo = madd(in, c, 0, false), hi = madd(in, c, 1, false);
                    if constexpr (kThreeTaps) {
                        lo = _mm_add_epi32(lo, madd(in, c, 0, true));
                        hi = _mm_add_epi32(hi, madd(in, c, 1, true));
                    }
                    const __m128i bias = _mm_set1_epi32(32768 << kH.shift);
                    lo = _mm_srai_epi32(_mm_add_epi32(lo, bias), 8 + kH.shift);
                    hi = _mm_srai_epi32(_mm_add_epi32(hi, bias), 8 + kH.shift);
                    const __m128i words = _mm_packs_epi32(lo, hi);
                    _mm_storel_epi64((__m128i*)(out + base + 8 * c),
                                     _mm_packus_epi16(words, words));
                }
            }
        }
    }

    // Eight outputs of the repeating pattern: the pair each reads (from its value `first`),
    // and the weights of the pair and of its third tap, four outputs to a vector.
    struct Chunk {
        std::array<int16_t, 8> first;
        std::array<int16_t, 8> thirdFirst;
        std::array<std::array<int16_t, 8>, 2> weights;
        std::array<std::array<int16_t, 8>, 2> third;
    };
    static constexpr bool kThreeTaps = [] {
        for (int i = 0; i < kH.outputs; ++i) {
            if (kH.out[size_t(i)].weight[2] != 0) {
                return true;
            }
        }
        return false;
    }();
    static constexpr int kPeriodOutputs = kH.outputs % 8 == 0 ? kH.outputs : kH.outputs * 8;
    static_assert(kPeriodOutputs <= 72);
    struct Chunks {
        std::array<Chunk, 9> chunk;
    };
    // A one-tap output reads the value before its own where there is one, so that no pair
    // reaches past its block (and the last block past the plane).
    static constexpr Chunks kChunks = [] {
        Chunks t{};
        for (int n = 0; n < kPeriodOutputs; ++n) {
            const Resampler::Output& o = kH.out[size_t(n % kH.outputs)];
            Chunk& c = t.chunk[size_t(n / 8)];
            const size_t lane = size_t(n % 8), half = lane / 4, j = lane % 4;
            const bool back = o.weight[1] == 0 && o.first > 0;
            c.first[lane] = int16_t(n / kH.outputs * kH.inputs + o.first - (back ? 1 : 0));
            c.weights[half][2 * j] = back ? 0 : o.weight[0];
            c.weights[half][2 * j + 1] = back ? o.weight[0] : o.weight[1];
            // The third tap as the second of the pair that starts one value later.
            c.thirdFirst[lane] = int16_t(c.first[lane] + (o.weight[2] != 0 ? 1 : 0));
            c.third[half][2 * j + 1] = o.weight[2];
        }
        return t;
    }();

    // The SSSE3 form gathers the four pairs of a multiply-add by byte shuffles of a window of
    // sixteen values within the period (so within the plane): the window's first value and,
    // for its low and high eight, the shuffle (0x80: a byte the other half fills).
    struct Window {
        alignas(16) std::array<std::array<uint8_t, 16>, 2> mask;
        int base;
    };
    static constexpr int kPeriodInputs = kPeriodOutputs / kH.outputs * kH.inputs;
    struct Windows {
        std::array<std::array<std::array<Window, 2>, 2>, 9> w{};  // chunk, half, third tap
        bool fits = true;
    };
    static constexpr Windows kWindows = [] {
        Windows t{};
        for (int c = 0; c < kPeriodOutputs / 8; ++c) {
            for (int half = 0; half < 2; ++half) {
                for (int third = 0; third < 2; ++third) {
                    const auto& first = third ? kChunks.chunk[size_t(c)].thirdFirst
                                              : kChunks.chunk[size_t(c)].first;
                    int lo = 1 << 30, hi = -1;
                    for (int j = 0; j < 4; ++j) {
                        const int f = first[size_t(4 * half + j)];
                        lo = f < lo ? f : lo;
                        hi = f + 1 > hi ? f + 1 : hi;
                    }
                    Window& win = t.w[size_t(c)][size_t(half)][size_t(third)];
                    win.base = lo + 16 <= kPeriodInputs ? lo : kPeriodInputs - 16;
                    t.fits = t.fits && win.base >= 0 && hi < win.base + 16 && lo >= win.base;
                    for (int j = 0; j < 4; ++j) {
                        for (int b = 0; b < 4; ++b) {
                            const int value = first[size_t(4 * half + j)] - win.base + b / 2;
                            const int byte = 2 * (value % 8) + b % 2;
                            win.mask[0][size_t(4 * j + b)] = value < 8 ? uint8_t(byte) : 0x80;
                            win.mask[1][size_t(4 * j + b)] = value >= 8 ? uint8_t(byte) : 0x80;
                        }
                    }
                }
            }
        }
        return t;
    }();
    // (The whole-width and pair-mean resamplers have passes of their own.)
    static constexpr bool kGathers = kH.inputs != 1 && !(kH.inputs == 2 && kH.outputs == 1);
    static_assert(!Ssse3 || !kGathers || (kPeriodInputs >= 16 && kWindows.fits));

    [[gnu::target("ssse3")]] static inline __m128i shuffled(const int16_t* in, int c, int half,
                                                            bool third) {
        const Window& w = kWindows.w[size_t(c)][size_t(half)][size_t(third)];
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + w.base));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + w.base + 8));
        return _mm_or_si128(
            _mm_shuffle_epi8(lo,
                             _mm_load_si128(reinterpret_cast<const __m128i*>(w.mask[0].data()))),
            _mm_shuffle_epi8(hi,
                             _mm_load_si128(reinterpret_cast<const __m128i*>(w.mask[1].data()))));
    }

    [[gnu::always_inline]] static inline __m128i madd(const int16_t* in, int c, int half,
                                                      bool third) {
        const Chunk& ch = kChunks.chunk[size_t(c)];
        __m128i pairs;
        if constexpr (Ssse3) {
            pairs = shuffled(in, c, half, third);
        } else {
            const auto& first = third ? ch.thirdFirst : ch.first;
            int32_t p[4];
            for (int j = 0; j < 4; ++j) {
                std::memcpy(&p[j], in + first[size_t(4 * half + j)], 4);
            }
            pairs = _mm_setr_epi32(p[0], p[1], p[2], p[3]);
        }
        const auto& w = third ? ch.third[size_t(half)] : ch.weights[size_t(half)];
        return _mm_madd_epi16(pairs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.data())));
    }

    static void run(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
        const auto* src = static_cast<const uint8_t*>(source);
        auto* dst = static_cast<uint8_t*>(destination);
        for (int i = 0;; ++i) {
            const int line = nthLine(S, field, i);
            if (line < 0) {
                return;
            }
            int rowIndex[kMaxTaps], weight[kMaxTaps];
            const int taps = lineTaps(S, line, rowIndex, weight);
            const uint8_t* rows[kMaxTaps];
            __m128i w[kMaxTaps];
            for (int k = 0; k < taps; ++k) {
                rows[k] = src + ptrdiff_t(rowIndex[k]) * srcRowBytes;
                w[k] = _mm_set1_epi16(int16_t(weight[k]));
            }
            uint8_t* planes = dst + intermediateOffset(S, line);
            // The number of taps fixed at compile time: five or four, or one to three rows of a
            // box filter.
            if constexpr (S.vertical->rule != VerticalRule::kBoxOverlap) {
                groups<S.vertical->taps>(rows, w, planes);
            } else if (taps == 1) {
                groups<1>(rows, w, planes);
            } else if (taps == 2) {
                groups<2>(rows, w, planes);
            } else {
                groups<3>(rows, w, planes);
            }

            // Every value is read before the line, which may lie over the row, is written.
            alignas(16) uint8_t y[kOutputWidth], cb[kOutputWidth / 2], cr[kOutputWidth / 2];
            resample<kOutputWidth>(planes + kLuma, y);
            resample<kOutputWidth / 2>(planes + kCb, cb);
            resample<kOutputWidth / 2>(planes + kCr, cr);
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

    // The whole call under the SSSE3 target, so that the shuffles inline into the loops.
    [[gnu::target("ssse3"), gnu::flatten]] static void runSsse3(const void* source,
                                                                void* destination,
                                                                int32_t srcRowBytes,
                                                                int32_t field) {
        run(source, destination, srcRowBytes, field);
    }
};

}  // namespace qmh::kernels::integer::sse2
