// SSE2 form of the polyphase down-converters, instantiated per kernel from its description.
// Bit-exact with PolyphaseReference: the same 16-bit products, truncations, saturations and
// 32-bit colour arithmetic, arranged for 128-bit vectors. PolyphaseAvx2.h builds on it.
//
// Scratch (from ScratchStart, within the destination bytes needed):
//   [0, line bytes)       the place of the last line produced when it lies in the scratch
//   YUV: the luma plane and the interleaved Cb/Cr plane of the vertically filtered row,
//        each with copies of its first sample before it (taps left of the picture);
//   RGB: the filtered row as 16-bit channels, with copies of pixel 0 before it.
// Instead of gathering tap planes, each output reads its taps with one unaligned load and
// the per-output sums are reduced across lanes.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <numeric>
#include <utility>

#include "Polyphase.h"

namespace qmh::kernels::sse2 {

inline __m128i load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline __m128i loadAligned(const void* p) {
    return _mm_load_si128(static_cast<const __m128i*>(p));
}
inline void storeAligned(void* p, __m128i v) {
    _mm_store_si128(static_cast<__m128i*>(p), v);
}

// Weight vectors: per phase, lanes 0..7 the weights of taps 0..7 (luma); or each weight
// twice, taps 0..3 and taps 4..7 (Cb/Cr pairs); or each weight four times, two taps a
// vector (RGB pixels).
struct alignas(16) WeightVectors {
    std::array<std::array<uint16_t, 8>, HorizontalFilter::kMaxPhases * 4> v;
};
constexpr WeightVectors makeWeights(const HorizontalFilter& h, int copies) {
    WeightVectors out{};
    const int perVector = 8 / copies;
    const int vectors = (HorizontalFilter::kMaxTaps + perVector - 1) / perVector;
    for (int p = 0; p < h.phases; ++p) {
        for (int g = 0; g < vectors && g < 4; ++g) {
            for (int lane = 0; lane < 8; ++lane) {
                const int t = g * perVector + lane / copies;
                out.v[size_t(p * 4 + g)][size_t(lane)] =
                    t < h.taps ? h.weight[size_t(p)][size_t(t)] : 0;
            }
        }
    }
    return out;
}

inline __m128i weight(const WeightVectors& w, int phase, int group) {
    return loadAligned(w.v[size_t(phase * 4 + group)].data());
}

// Sum of the eight lanes of each of v[0..7], as eight lanes (16-bit wrap-around sums).
inline __m128i reduceEight(const __m128i v[8]) {
    __m128i u[4];
    for (int i = 0; i < 4; ++i) {
        u[i] = _mm_add_epi16(_mm_unpacklo_epi16(v[2 * i], v[2 * i + 1]),
                             _mm_unpackhi_epi16(v[2 * i], v[2 * i + 1]));
    }
    const __m128i w0 =
        _mm_add_epi16(_mm_unpacklo_epi32(u[0], u[1]), _mm_unpackhi_epi32(u[0], u[1]));
    const __m128i w1 =
        _mm_add_epi16(_mm_unpacklo_epi32(u[2], u[3]), _mm_unpackhi_epi32(u[2], u[3]));
    return _mm_add_epi16(_mm_unpacklo_epi64(w0, w1), _mm_unpackhi_epi64(w0, w1));
}

// Sum of the four 32-bit lanes (each a Cb/Cr pair) of each of v[0..3], as four pairs.
inline __m128i reduceFourPairs(const __m128i v[4]) {
    const __m128i u0 =
        _mm_add_epi16(_mm_unpacklo_epi32(v[0], v[1]), _mm_unpackhi_epi32(v[0], v[1]));
    const __m128i u1 =
        _mm_add_epi16(_mm_unpacklo_epi32(v[2], v[3]), _mm_unpackhi_epi32(v[2], v[3]));
    return _mm_add_epi16(_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1));
}

// (H + rounding) >> shift with signed saturation, then saturated to 0..255 (as 16-bit).
inline __m128i round8(__m128i sum, int16_t rounding, int shift) {
    const __m128i r = _mm_srai_epi16(_mm_adds_epi16(sum, _mm_set1_epi16(rounding)), shift);
    return _mm_min_epi16(_mm_max_epi16(r, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// BT.709 to BT.601 on four pairs: c = Cb0 Cr0 Cb1 Cr1 ..., y = Y0 Y1 ... (signed 16-bit).
// Returns the pairs in 2vuy order as 16-bit values, saturated to 0..maximum. For whole Y,
// (16384 Y + X) >> 14 is Y + (X >> 14): the luma needs only its pair's chroma term.
template <const ColourForm& F>
inline void colour(__m128i c, __m128i y, __m128i& pairs01, __m128i& pairs23) {
    const __m128i dy =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(c, _mm_set1_epi32(kLumaChromaFactors)),
                                     _mm_set1_epi32(F.yOffset)),
                       14);
    const __m128i cb = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(c, _mm_set1_epi32(kCbFactors)), _mm_set1_epi32(F.cbOffset)),
        14);
    const __m128i cr = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(c, _mm_set1_epi32(kCrFactors)), _mm_set1_epi32(F.crOffset)),
        14);
    const __m128i d = _mm_packs_epi32(dy, dy);                        // d0 d1 d2 d3 ...
    const __m128i luma = _mm_add_epi16(y, _mm_unpacklo_epi16(d, d));  // + d0 d0 d1 d1 ...
    const __m128i cbcr = _mm_packs_epi32(cb, cr);                     // Cb0..Cb3 Cr0..Cr3
    const __m128i chroma = _mm_unpacklo_epi16(cbcr, _mm_unpackhi_epi64(cbcr, cbcr));
    pairs01 = _mm_unpacklo_epi16(chroma, luma);
    pairs23 = _mm_unpackhi_epi16(chroma, luma);
    if constexpr (F.maximum != 255) {
        const __m128i hi = _mm_set1_epi16(int16_t(F.maximum));
        pairs01 = _mm_min_epi16(_mm_max_epi16(pairs01, _mm_setzero_si128()), hi);
        pairs23 = _mm_min_epi16(_mm_max_epi16(pairs23, _mm_setzero_si128()), hi);
    }
}

template <const PolyphaseSpec& S>
struct Polyphase {
    static constexpr const VerticalFilter& kV = S.vertical;
    static constexpr const HorizontalFilter& kH = S.horizontal;
    static constexpr bool kRgb = S.layout == SampleLayout::kRgb32;
    static constexpr int kLineBytes = lineBytes(S.layout, S.outputWidth);
    static constexpr int kRowBytesRead = lineBytes(S.layout, S.sourceWidth);
    static constexpr int kRowSamples = rowSamples(S.layout, S.sourceWidth);
    static constexpr int kPad = 32;  // bytes of copies before a plane, and of slack after
    static constexpr int kOutPixels = S.outputWidth;

    static_assert(kV.taps <= 8 && kH.taps <= HorizontalFilter::kMaxTaps);
    static_assert(kOutPixels % 8 == 0 && kLineBytes % 16 == 0);
    static_assert(kH.offset[0] * (kRgb ? 8 : 4) >= -kPad, "left padding too small");

    // Scratch offsets relative to the scratch start.
    static constexpr int kReserve = (kLineBytes + 15) / 16 * 16;
    // Bytes of the luma plane and of the Cb/Cr plane: half the row's samples each, rounded
    // to whole vectors.
    static constexpr int kPlaneBytes = (kRowSamples + 15) / 16 * 16;
    static constexpr int kLumaPlane = kReserve + kPad;                        // YUV
    static constexpr int kChromaPlane = kLumaPlane + kPlaneBytes + 2 * kPad;  // YUV
    static constexpr int kRowBuffer = kReserve + kPad;                        // RGB
    static_assert(kPlaneBytes >= kRowSamples);

    alignas(16) static constexpr WeightVectors kLumaWeights = makeWeights(kH, 1);
    alignas(16) static constexpr WeightVectors kPairWeights = makeWeights(kH, 2);
    alignas(16) static constexpr WeightVectors kPixelWeights = makeWeights(kH, 4);
    // The vector scratch stays within the scratch the description provides.
    static constexpr int kScratchEnd =
        kRgb ? kRowBuffer + 8 * S.sourceWidth + kPad : kChromaPlane + kPlaneBytes + kPad;
    static_assert(kScratchEnd <= int(usableScratchBytes(S)));

    static void run(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
        lines<Polyphase>(source, destination, srcRowBytes, field);
    }

    // The lines of one call, with the passes of one path.
    template <class Passes>
    [[gnu::always_inline]] static inline void lines(const void* source, void* destination,
                                                    int32_t srcRowBytes, int32_t field) {
        const auto* src = static_cast<const uint8_t*>(source);
        auto* dst = static_cast<uint8_t*>(destination);
        uint8_t* scratch = dst + scratchStart(S);
        if (nthLine(S, field, 0) < 0) {
            return;  // no line of this field: touch nothing
        }
        if constexpr (kRgb) {
            std::memset(scratch + kRowBuffer + 8 * S.sourceWidth, 0, kPad);
        } else {
            std::memset(scratch + kLumaPlane + kRowSamples, 0, kPlaneBytes - kRowSamples + kPad);
            std::memset(scratch + kChromaPlane + kRowSamples, 0, kPlaneBytes - kRowSamples + kPad);
        }
        for (int i = 0;; ++i) {
            const int line = nthLine(S, field, i);
            if (line < 0) {
                break;
            }
            const uint8_t* rows[8];
            int16_t weights[8];
            for (int k = 0; k < kV.taps; ++k) {
                rows[k] = src + ptrdiff_t(verticalTapRow(S, line, k)) * srcRowBytes;
                weights[k] = int16_t(verticalWeight(S, line, k));
            }
            uint8_t* out = dst + ptrdiff_t(line) * kLineBytes;
            Passes::vertical(rows, weights, scratch);
            Passes::horizontal(scratch, out);
        }
    }

    // 'v210' samples are multiplied as 64 x sample (the top ten bits of a 16-bit lane) by
    // 1024 x weight, keeping the high half of the product: exactly sample x weight, since
    // every 'v210' weight is below 64. Fields a and c of a word reach the top of their lane
    // by one multiply (a x 64 in the low lane, where b's low bits overflow away; c x 4 in the
    // high lane, b's high bits then lying below bit 6 and masked off), field b by a shift.
    static constexpr int32_t kFieldShifts = 64 | 4 << 16;
    static constexpr int32_t kFieldKeep = int32_t(0xFFC0FFFFu);
    static constexpr bool weightsBelow64() {
        for (int i = 0; i < kV.phases * kV.taps; ++i) {
            if (kV.coefficients[i] < 0 || kV.coefficients[i] >= 64) {
                return false;
            }
        }
        return true;
    }
    static_assert(S.layout != SampleLayout::kYuv10 || weightsBelow64());
    static int16_t weightFactor(int16_t weight) {
        return S.layout == SampleLayout::kYuv10 ? int16_t(uint16_t(weight) << 10) : weight;
    }

    static void vertical(const uint8_t* const rows[], const int16_t weight[], uint8_t* scratch) {
        __m128i weights[8];
        for (int k = 0; k < kV.taps; ++k) {
            weights[k] = _mm_set1_epi16(weightFactor(weight[k]));
        }
        if constexpr (S.layout == SampleLayout::kYuv8) {
            vertical8(rows, weights, scratch);
        } else if constexpr (S.layout == SampleLayout::kYuv10) {
            vertical10(rows, weights, scratch);
        } else {
            verticalRgb(rows, weights, scratch);
        }
    }

    [[gnu::always_inline]] static inline void horizontal(uint8_t* scratch, uint8_t* out) {
        if constexpr (kRgb) {
            horizontalRgb(scratch, out);
        } else {
            horizontalYuv(scratch, out);
        }
    }

    // '2vuy': luma is the high byte of each 16-bit lane, Cb/Cr the low byte.
    static void vertical8(const uint8_t* const rows[], const __m128i weights[], uint8_t* scratch) {
        auto* luma = reinterpret_cast<uint16_t*>(scratch + kLumaPlane);
        auto* chroma = reinterpret_cast<uint16_t*>(scratch + kChromaPlane);
        const __m128i low = _mm_set1_epi16(0xFF);
        for (int x = 0; x < kRowBytesRead; x += 16) {
            __m128i y = _mm_setzero_si128(), c = _mm_setzero_si128();
            for (int k = 0; k < kV.taps; ++k) {
                const __m128i v = load(rows[k] + x);
                y = _mm_adds_epu16(y, _mm_mullo_epi16(_mm_srli_epi16(v, 8), weights[k]));
                c = _mm_adds_epu16(c, _mm_mullo_epi16(_mm_and_si128(v, low), weights[k]));
            }
            storeAligned(luma + x / 2, y);
            storeAligned(chroma + x / 2, c);
        }
        padLeftYuv(scratch);
    }

    // 'v210': eight words (24 samples) a step. Fields 0 and 2 of words 0-3 and of words 4-7
    // go to two vectors (a0 c0 a1 c1 ...), field 1 of all eight to a third (b0 b4 b1 b5 ...);
    // after the sum the samples are sorted into the luma plane (b0 a1 c1 b2 a3 c3 ...) and the
    // Cb/Cr plane (a0 c0 b1 a2 c2 b3 ...) with overlapping 8-byte stores of three samples.
    static void vertical10(const uint8_t* const rows[], const __m128i weights[], uint8_t* scratch) {
        auto* luma = reinterpret_cast<uint16_t*>(scratch + kLumaPlane);
        auto* chroma = reinterpret_cast<uint16_t*>(scratch + kChromaPlane);
        static_assert(kRowBytesRead % 32 == 0);
        for (int x = 0; x < kRowBytesRead; x += 32) {
            vertical10Step(rows, weights, x, luma, chroma);
        }
        padLeftYuv(scratch);
    }

    // Eight words of every row from byte x on.
    [[gnu::always_inline]] static inline void vertical10Step(const uint8_t* const rows[],
                                                             const __m128i weights[], int x,
                                                             uint16_t* luma, uint16_t* chroma) {
        const __m128i shifts = _mm_set1_epi32(kFieldShifts);
        const __m128i keep = _mm_set1_epi32(kFieldKeep);
        const __m128i low = _mm_set1_epi32(0xFFC0);
        const __m128i high = _mm_set1_epi32(int32_t(0xFFC00000));
        const __m128i lanes123 = _mm_set1_epi64x(0x0000FFFFFFFF0000);
        const __m128i lane0 = _mm_set1_epi64x(0xFFFF);
        const __m128i lanes01 = _mm_set1_epi64x(0xFFFFFFFF);
        const __m128i lane2 = _mm_set1_epi64x(0xFFFF00000000);
        __m128i ac0 = _mm_setzero_si128(), ac1 = _mm_setzero_si128(), b = _mm_setzero_si128();
        for (int k = 0; k < kV.taps; ++k) {
            const __m128i w0 = load(rows[k] + x);
            const __m128i w1 = load(rows[k] + x + 16);
            const __m128i f0 = _mm_and_si128(_mm_mullo_epi16(w0, shifts), keep);
            const __m128i f1 = _mm_and_si128(_mm_mullo_epi16(w1, shifts), keep);
            const __m128i fb = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w0, 4), low),
                                            _mm_and_si128(_mm_slli_epi32(w1, 12), high));
            ac0 = _mm_adds_epu16(ac0, _mm_mulhi_epu16(f0, weights[k]));
            ac1 = _mm_adds_epu16(ac1, _mm_mulhi_epu16(f1, weights[k]));
            b = _mm_adds_epu16(b, _mm_mulhi_epu16(fb, weights[k]));
        }
        const __m128i bHigh = _mm_srli_epi64(b, 16);  // b4 . b5 . | b6 . b7 .
        const __m128i y01 =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi64(ac0, 16), lanes123), _mm_and_si128(b, lane0));
        const __m128i y23 = _mm_or_si128(_mm_and_si128(_mm_srli_epi64(ac1, 16), lanes123),
                                         _mm_and_si128(bHigh, lane0));
        const __m128i c01 = _mm_or_si128(_mm_and_si128(ac0, lanes01), _mm_and_si128(b, lane2));
        const __m128i c23 = _mm_or_si128(_mm_and_si128(ac1, lanes01), _mm_and_si128(bHigh, lane2));
        storeThree(luma + x / 16 * 6, y01, y23);
        storeThree(chroma + x / 16 * 6, c01, c23);
    }

    // Samples 0-2 of each 64-bit half of v and w, as 12 consecutive samples (the fourth
    // sample of each store is overwritten by the next, the last lands in the slack).
    static void storeThree(uint16_t* p, __m128i v, __m128i w) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 3), _mm_unpackhi_epi64(v, v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 6), w);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 9), _mm_unpackhi_epi64(w, w));
    }

    static void padLeftYuv(uint8_t* scratch) {
        const auto* luma = reinterpret_cast<const uint16_t*>(scratch + kLumaPlane);
        const __m128i y0 = _mm_set1_epi16(int16_t(luma[0]));
        storeAligned(scratch + kLumaPlane - 32, y0);
        storeAligned(scratch + kLumaPlane - 16, y0);
        int32_t pair;
        std::memcpy(&pair, scratch + kChromaPlane, 4);
        const __m128i c0 = _mm_set1_epi32(pair);
        storeAligned(scratch + kChromaPlane - 32, c0);
        storeAligned(scratch + kChromaPlane - 16, c0);
    }

    static void verticalRgb(const uint8_t* const rows[], const __m128i weights[],
                            uint8_t* scratch) {
        uint8_t* buffer = scratch + kRowBuffer;
        const __m128i zero = _mm_setzero_si128();
        for (int x = 0; x < kRowBytesRead; x += 16) {
            __m128i lo = zero, hi = zero;
            for (int k = 0; k < kV.taps; ++k) {
                const __m128i v = load(rows[k] + x);
                lo = _mm_adds_epu16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weights[k]));
                hi = _mm_adds_epu16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weights[k]));
            }
            storeAligned(buffer + 2 * x, lo);
            storeAligned(buffer + 2 * x + 16, hi);
        }
        padLeftRgb(buffer);
    }

    static void padLeftRgb(uint8_t* buffer) {
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buffer));
        const __m128i pp = _mm_unpacklo_epi64(p0, p0);
        storeAligned(buffer - 32, pp);
        storeAligned(buffer - 16, pp);
    }

    // The tap pattern repeats every kPeriod output pixels (whole phases of luma, of Cb/Cr
    // pairs and of 8-lane vectors): within a period every tap offset is a constant.
    static constexpr int kPeriod = std::lcm(8, 2 * kH.phases);
    static constexpr int kPeriodInputs = kPeriod / kH.phases * kH.inputsPerBlock;
    static_assert(kOutPixels % kPeriod == 0);

    template <typename F, int... I>
    static void unroll(F f, std::integer_sequence<int, I...>) {
        (f(std::integral_constant<int, I>{}), ...);
    }

    // Eight luma sums from output N of the period on.
    template <int N>
    static __m128i lumaSums(const uint16_t* luma) {
        __m128i p[8];
        unroll(
            [&](auto i) {
                constexpr int kN = N + decltype(i)::value;
                p[i] = _mm_mulhi_epu16(load(luma + horizontalFirstInput(kH, kN)),
                                       weight(kLumaWeights, kN % kH.phases, 0));
            },
            std::make_integer_sequence<int, 8>{});
        return reduceEight(p);
    }

    // Four Cb/Cr pair sums from output pair M of the period on.
    template <int M>
    static __m128i chromaSums(const uint16_t* chroma) {
        __m128i p[4];
        unroll(
            [&](auto i) {
                constexpr int kM = M + decltype(i)::value;
                const uint16_t* in = chroma + 2 * horizontalFirstInput(kH, kM);
                p[i] = _mm_mulhi_epu16(load(in), weight(kPairWeights, kM % kH.phases, 0));
                if constexpr (kH.taps > 4) {
                    p[i] = _mm_add_epi16(
                        p[i],
                        _mm_mulhi_epu16(load(in + 8), weight(kPairWeights, kM % kH.phases, 1)));
                }
            },
            std::make_integer_sequence<int, 4>{});
        return reduceFourPairs(p);
    }

    // Eight output pixels from pixel 8G of the period on.
    template <int G>
    static void yuvGroup(const uint16_t* luma, const uint16_t* chroma, uint8_t* out,
                         uint16_t* result) {
        __m128i y = lumaSums<8 * G>(luma);
        __m128i c = chromaSums<4 * G>(chroma);
        __m128i p01, p23;
        if constexpr (S.layout == SampleLayout::kYuv8) {
            y = round8(y, kH.rounding, kH.shift);
            c = round8(c, kH.rounding, kH.shift);
        }
        if constexpr (S.colour == ColourConversion::kBt709To601) {
            colour<S.layout == SampleLayout::kYuv8 ? kColour8 : kColour10>(c, y, p01, p23);
        } else {
            p01 = _mm_unpacklo_epi16(c, y);
            p23 = _mm_unpackhi_epi16(c, y);
        }
        if constexpr (S.layout == SampleLayout::kYuv8) {
            storeAligned(out + 16 * G, _mm_packus_epi16(p01, p23));
        } else {
            storeAligned(result + 16 * G, p01);
            storeAligned(result + 16 * G + 8, p23);
        }
    }

    static void horizontalYuv(uint8_t* scratch, uint8_t* out) {
        const auto* luma = reinterpret_cast<const uint16_t*>(scratch + kLumaPlane);
        const auto* chroma = reinterpret_cast<const uint16_t*>(scratch + kChromaPlane);
        // One sample more than the line: the last load of PackV210 reads it and weights it 0.
        [[maybe_unused]] alignas(16) uint16_t result[2 * kOutPixels + 8];
        for (int n = 0, in = 0; n < kOutPixels; n += kPeriod, in += kPeriodInputs) {
            unroll(
                [&](auto g) {
                    yuvGroup<decltype(g)::value>(luma + in, chroma + in, out + 2 * n,
                                                 result + 2 * n);
                },
                std::make_integer_sequence<int, kPeriod / 8>{});
        }
        if constexpr (S.layout == SampleLayout::kYuv10) {
            storeAligned(result + 2 * kOutPixels, _mm_setzero_si128());
            packV210(result, out);
        }
    }

    // Three samples a word, four words a vector: each 64-bit lane is loaded from three
    // consecutive samples a, b, c (and one more, weighted 0). One multiply-add gives
    // a + 1024 b in the low 32 bits and 16 c in the high ones; 16 c shifted up by 16 is c << 20.
    // The colour conversion keeps every sample within 10 bits.
    static_assert(S.layout != SampleLayout::kYuv10 || S.colour == ColourConversion::kBt709To601);
    static void packV210(const uint16_t* samples, uint8_t* out) {
        static_assert((2 * kOutPixels) % 12 == 0);
        const __m128i factors = _mm_set1_epi64x(int64_t(0x0000001004000001));
        auto twoWords = [&](const uint16_t* p) {
            const __m128i v =
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3)));
            const __m128i m = _mm_madd_epi16(v, factors);
            return _mm_add_epi32(m, _mm_srli_epi64(_mm_slli_epi32(m, 16), 32));
        };
        for (int s = 0; s < 2 * kOutPixels; s += 12) {
            // Words 0 and 2 of each: the four words in order.
            const __m128 w = _mm_shuffle_ps(_mm_castsi128_ps(twoWords(samples + s)),
                                            _mm_castsi128_ps(twoWords(samples + s + 6)),
                                            _MM_SHUFFLE(2, 0, 2, 0));
            storeAligned(out + s / 3 * 4, _mm_castps_si128(w));
        }
    }

    static constexpr int kRgbPeriod = std::lcm(4, kH.phases);
    static constexpr int kRgbPeriodInputs = kRgbPeriod / kH.phases * kH.inputsPerBlock;
    static_assert(kOutPixels % kRgbPeriod == 0);

    // Output pixel J of the period: its four channel sums in the low 64 bits.
    template <int J>
    static __m128i pixelSums(const uint8_t* buffer) {
        const uint8_t* in = buffer + 8 * horizontalFirstInput(kH, J);
        constexpr int kPhase = J % kH.phases;
        __m128i sum = _mm_mulhi_epu16(load(in), weight(kPixelWeights, kPhase, 0));
        unroll(
            [&](auto g) {
                constexpr int k_ = decltype(g)::value + 1;
                sum = _mm_add_epi16(
                    sum, _mm_mulhi_epu16(load(in + 16 * k_), weight(kPixelWeights, kPhase, k_)));
            },
            std::make_integer_sequence<int, (kH.taps + 1) / 2 - 1>{});
        return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    }

    template <int J>
    static void rgbGroup(const uint8_t* buffer, uint8_t* out) {
        const __m128i s01 = _mm_unpacklo_epi64(pixelSums<J>(buffer), pixelSums<J + 1>(buffer));
        const __m128i s23 = _mm_unpacklo_epi64(pixelSums<J + 2>(buffer), pixelSums<J + 3>(buffer));
        storeAligned(out + 4 * J, _mm_packus_epi16(round8(s01, kH.rounding, kH.shift),
                                                   round8(s23, kH.rounding, kH.shift)));
    }

    static void horizontalRgb(uint8_t* scratch, uint8_t* out) {
        horizontalRgbRow(scratch + kRowBuffer, out);
    }
    // From the row of 16-bit channels, with copies of pixel 0 before it.
    static void horizontalRgbRow(const uint8_t* buffer, uint8_t* out) {
        for (int j = 0, in = 0; j < kOutPixels; j += kRgbPeriod, in += kRgbPeriodInputs) {
            unroll([&](auto g) { rgbGroup<4 * decltype(g)::value>(buffer + 8 * in, out + 4 * j); },
                   std::make_integer_sequence<int, kRgbPeriod / 4>{});
        }
    }
};

}  // namespace qmh::kernels::sse2
