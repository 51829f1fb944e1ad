// AVX-512 (F and BW) form of the down-converters from 1920x1080, instantiated per kernel from
// its description; bit-exact with PolyphaseReference. Lines are made in groups of up to three
// lines of a field (two from 'v210' rows), as HdDownconvert.h lays out. In detail:
//
// - vertical, 8-bit rows ('2vuy', RGB32): two taps a multiply-add of bytes. Each pair of rows is
//   interleaved byte by byte, less 128 (signed bytes), times the pair's weights (unsigned
//   bytes); 128 times the phase's weights (256) is added back. No pair's sum saturates: it lies
//   within 128 x 256 either way. 'v210' rows: the AVX2 form's field arithmetic, 32 words a step,
//   each row's fields taken apart once for both lines. Word permutes sort the sums into a luma
//   plane and a Cb/Cr plane, or (RGB32) into pixel order.
// - horizontal: 24 luma outputs, 12 Cb/Cr pairs or 6 RGB32 pixels a vector. For each tap one
//   permute of 64 words (32 pairs, 16 pixels) of the group's window gathers the input of every
//   output of the vector. The window starts 4 inputs before the first output's first input, at a
//   multiple of 64 bytes; taps 0 and 1 permute its first 64 words, taps 2 and 3 those from its
//   third element, taps 4 and 5 those from its fifth, each second tap with the indices one input
//   further.
// - colours, rounding and packing as in the AVX2 form, on wider vectors; each group's bytes are
//   stored under a mask, so no store reaches past its line.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "HdDownconvert.h"

namespace qmh::kernels::avx512 {

#define QMH_AVX512 gnu::target("avx2,avx512f,avx512bw")

// Where output j of a group reads its first input, counted from the group's window.
constexpr int windowIndex(const HorizontalFilter& h, int j) {
    return horizontalFirstInput(h, j) - horizontalFirstInput(h, 0);
}

// A vector's worth of indices, `T` a lane.
template <typename T>
struct alignas(64) Indices {
    std::array<T, 64 / sizeof(T)> v;
};
// The permute indices of a group of `outputs` outputs: the window position of each one's first
// input, plus `shift`; the lanes past them read the window's first input (with weight 0).
template <typename T>
constexpr Indices<T> windowIndices(const HorizontalFilter& h, int outputs, int shift) {
    Indices<T> out{};
    for (int j = 0; j < outputs; ++j) {
        out.v[size_t(j)] = T(windowIndex(h, j) + shift);
    }
    return out;
}
// Each tap's weights of a group, for `copies` 16-bit lanes an output.
using TapWeights = std::array<std::array<uint16_t, 32>, HorizontalFilter::kMaxTaps>;
constexpr TapWeights windowWeights(const HorizontalFilter& h, int outputs, int copies) {
    TapWeights out{};
    for (int t = 0; t < h.taps; ++t) {
        for (int lane = 0; lane < 32; ++lane) {
            const int j = lane / copies;
            out[size_t(t)][size_t(lane)] =
                j < outputs ? h.weight[size_t(j % h.phases)][size_t(t)] : 0;
        }
    }
    return out;
}

using WordIndices = Indices<uint16_t>;

// Two vectors of 16-bit values holding, in 128-bit lane L, values 16L .. 16L + 7 (the first) and
// 16L + 8 .. 16L + 15 (the second), as unpacking bytes and the colour conversion leave them:
// the position of value x in the table of both (the first's 32 lanes, then the second's).
constexpr int halvesPosition(int x) {
    const int lane = x / 16, r = x % 16;
    return r < 8 ? 8 * lane + r : 32 + 8 * lane + r - 8;
}
// Values `first`, `first` + `step`, ... of 64 unpacked bytes, in order.
constexpr WordIndices unpackedOrder(int first, int step) {
    WordIndices out{};
    for (int i = 0; i < 32; ++i) {
        out.v[size_t(i)] = uint16_t(halvesPosition((first + step * i) % 64));
    }
    return out;
}

// Sums of 32 'v210' words: `ac0` holds fields a and c of words 0-15 (lanes 2i, 2i + 1), `ac1`
// those of words 16-31, `b` field b of word i in lane 2i and of word 16 + i in lane 2i + 1.
// Table position, in ac0 then ac1 (0-63), or in b (64 + lane), of sample s = 3 word + field.
constexpr int v210Position(int s) {
    const int word = s / 3, field = s % 3;
    if (field == 1) {
        return 64 + 2 * (word % 16) + word / 16;
    }
    return (word < 16 ? 2 * word : 32 + 2 * (word - 16)) + field / 2;
}
// Samples `first`, `first` + 2, ... (32 of them, those past 96 repeating the first): a permute
// of ac0 and ac1, and under a mask one of b.
struct V210Sort {
    WordIndices fromAc;
    WordIndices fromB;
    uint32_t bLanes;
};
constexpr V210Sort v210Samples(int first) {
    V210Sort out{};
    for (int i = 0; i < 32; ++i) {
        const int s = first + 2 * i < 96 ? first + 2 * i : first;
        const int p = v210Position(s);
        if (p >= 64) {
            out.fromB.v[size_t(i)] = uint16_t(p - 64);
            out.bLanes |= 1u << i;
        } else {
            out.fromAc.v[size_t(i)] = uint16_t(p);
        }
    }
    return out;
}

// Packing 'v210' from the colour results of a group (samples 0-47 in their two vectors as
// HalvesPosition says): word w takes samples 3w and 3w + 1 (as the halves of one 32-bit lane,
// `field` 0) and 3w + 2 (`field` 2, in the low half).
constexpr WordIndices v210Pack(int field) {
    WordIndices out{};
    for (int w = 0; w < 16; ++w) {
        if (field == 0) {
            out.v[size_t(2 * w)] = uint16_t(halvesPosition(3 * w));
            out.v[size_t(2 * w + 1)] = uint16_t(halvesPosition(3 * w + 1));
        } else {
            out.v[size_t(2 * w)] = uint16_t(halvesPosition(3 * w + 2));
        }
    }
    return out;
}

// The 32- and 64-bit AVX-512F steps in their merging forms over every lane: the plain forms'
// undefined sources set off GCC 12's uninitialised-value warning.
[[QMH_AVX512, gnu::always_inline]] inline __m512i shiftLeft32(__m512i v, unsigned n) {
    return _mm512_mask_slli_epi32(v, 0xFFFF, v, n);
}
[[QMH_AVX512, gnu::always_inline]] inline __m512i shiftRight32(__m512i v, unsigned n) {
    return _mm512_mask_srli_epi32(v, 0xFFFF, v, n);
}
[[QMH_AVX512, gnu::always_inline]] inline __m512i shiftRightSigned32(__m512i v, unsigned n) {
    return _mm512_mask_srai_epi32(v, 0xFFFF, v, n);
}
[[QMH_AVX512, gnu::always_inline]] inline __m512i highQwords(__m512i a, __m512i b) {
    return _mm512_mask_unpackhi_epi64(a, 0xFF, a, b);
}
[[QMH_AVX512, gnu::always_inline]] inline __m512i permuteQwords(__m512i indices, __m512i v) {
    return _mm512_mask_permutexvar_epi64(v, 0xFF, indices, v);
}

// The vector of the 64 bytes from `shift` 32-bit lanes into `low`, `high` following it.
template <int Shift>
[[QMH_AVX512, gnu::always_inline]] inline __m512i across(__m512i low, __m512i high) {
    return _mm512_mask_alignr_epi32(low, 0xFFFF, high, low, Shift);
}

[[QMH_AVX512]] inline __m512i loadIndices(const WordIndices& w) {
    return _mm512_load_si512(w.v.data());
}

// (H + rounding) >> shift, saturated to 0..255 (16-bit lanes): the saturations never engage.
template <const HorizontalFilter& H>
[[QMH_AVX512, gnu::always_inline]] inline __m512i round8(__m512i sum) {
    static_assert(hd::roundingNeverSaturates(H));
    return _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_set1_epi16(H.rounding)),
                             unsigned(H.shift));
}

// (Cb x the low factor + Cr x the high one + offset) >> 14 of each pair.
[[QMH_AVX512, gnu::always_inline]] inline __m512i colourTerm(__m512i c, int32_t factors,
                                                             int32_t offset) {
    return shiftRightSigned32(_mm512_add_epi32(_mm512_madd_epi16(c, _mm512_set1_epi32(factors)),
                                               _mm512_set1_epi32(offset)),
                              14);
}

// BT.709 to BT.601 on the pairs of each 128-bit lane, as the SSE2 form's Colour.
template <const ColourForm& F>
[[QMH_AVX512, gnu::always_inline]] inline void colour(__m512i c, __m512i y, __m512i& pairs01,
                                                      __m512i& pairs23) {
    const __m512i dy = colourTerm(c, kLumaChromaFactors, F.yOffset);
    const __m512i cb = colourTerm(c, kCbFactors, F.cbOffset);
    const __m512i cr = colourTerm(c, kCrFactors, F.crOffset);
    const __m512i d = _mm512_packs_epi32(dy, dy);
    const __m512i luma = _mm512_add_epi16(y, _mm512_unpacklo_epi16(d, d));
    const __m512i cbcr = _mm512_packs_epi32(cb, cr);
    const __m512i chroma = _mm512_unpacklo_epi16(cbcr, highQwords(cbcr, cbcr));
    pairs01 = _mm512_unpacklo_epi16(chroma, luma);
    pairs23 = _mm512_unpackhi_epi16(chroma, luma);
    if constexpr (F.maximum != 255) {
        const __m512i hi = _mm512_set1_epi16(int16_t(F.maximum));
        pairs01 = _mm512_min_epi16(_mm512_max_epi16(pairs01, _mm512_setzero_si512()), hi);
        pairs23 = _mm512_min_epi16(_mm512_max_epi16(pairs23, _mm512_setzero_si512()), hi);
    }
}

template <const PolyphaseSpec& S>
struct HdDownconvert : hd::Groups<S, S.layout == SampleLayout::kYuv10 ? 2 : 3> {
    // Lines a group makes at most: three from 8-bit rows, two from 'v210' rows (the sums of
    // three would not stay in registers).
    using Base = hd::Groups<S, S.layout == SampleLayout::kYuv10 ? 2 : 3>;
    using Base::kChromaPlane;
    using Base::kH;
    using Base::kKinds;
    using Base::kLumaPlane;
    using Base::kRgb;
    using Base::kRowBuffer;
    using Base::kRowBytesRead;
    using Base::kV;
    using Base::padSet;
    using typename Base::LineGroup;

    // Groups of the horizontal pass: outputs a vector, and the inputs they advance.
    static constexpr int kLumaOutputs = 24, kPairOutputs = 12, kPixelOutputs = 6;
    static_assert(windowIndex(kH, kLumaOutputs - 1) < 64);
    static_assert(windowIndex(kH, kPairOutputs - 1) < 32);
    static_assert(windowIndex(kH, kPixelOutputs - 1) < 16);
    static constexpr int advance(int outputs) { return outputs / kH.phases * kH.inputsPerBlock; }
    static_assert(S.outputWidth % kLumaOutputs == 0 && S.outputWidth % (2 * kPixelOutputs) == 0);
    static_assert(kLumaOutputs == 2 * kPairOutputs);

    // Each group's indices, and those one input further.
    alignas(64) static constexpr Indices<uint16_t> kLumaWindow[2] = {
        windowIndices<uint16_t>(kH, kLumaOutputs, 0), windowIndices<uint16_t>(kH, kLumaOutputs, 1)};
    alignas(64) static constexpr Indices<uint32_t> kPairWindow[2] = {
        windowIndices<uint32_t>(kH, kPairOutputs, 0), windowIndices<uint32_t>(kH, kPairOutputs, 1)};
    alignas(64) static constexpr Indices<uint64_t> kPixelWindow[2] = {
        windowIndices<uint64_t>(kH, kPixelOutputs, 0),
        windowIndices<uint64_t>(kH, kPixelOutputs, 1)};
    alignas(64) static constexpr TapWeights kLumaWeights = windowWeights(kH, kLumaOutputs, 1);
    alignas(64) static constexpr TapWeights kPairWeights = windowWeights(kH, kPairOutputs, 2);
    alignas(64) static constexpr TapWeights kPixelWeights = windowWeights(kH, kPixelOutputs, 4);

    [[QMH_AVX512]] static void run(const void* source, void* destination, int32_t srcRowBytes,
                                   int32_t field) {
        static_cast<void>(field);  // the whole picture whatever the field
        Base::template run<HdDownconvert>(source, destination, srcRowBytes);
    }

    template <int K>
    [[QMH_AVX512, gnu::noinline]] static void vertical(const uint8_t* const rows[],
                                                       const int16_t (*weights)[6],
                                                       uint8_t* const planes[]) {
        if constexpr (S.layout == SampleLayout::kYuv10) {
            vertical10<K>(rows, weights, planes);
        } else {
            vertical8<K>(rows, weights, planes);
        }
    }
    template <int K>
    static int16_t weightOf(const int16_t (*weights)[6], int l, int u) {
        return Base::template weightOf<K>(weights, l, u);
    }
    template <int K>
    static constexpr bool reads(int l, int u) {
        return Base::template reads<K>(l, u);
    }

    // ---- Vertical pass ----------------------------------------------------------------------

    [[QMH_AVX512, gnu::always_inline]] static inline __m512i load(const void* p) {
        return _mm512_loadu_si512(p);
    }
    [[QMH_AVX512, gnu::always_inline]] static inline void store(void* p, __m512i v) {
        _mm512_storeu_si512(p, v);
    }

    // The rows in pairs, each pair's bytes interleaved once for the lines that read either row.
    template <int K>
    [[QMH_AVX512, gnu::always_inline]] static inline void vertical8(const uint8_t* const rows[],
                                                                    const int16_t (*weights)[6],
                                                                    uint8_t* const planes[]) {
        constexpr LineGroup kGroup = kKinds.kind[K];
        constexpr int kLines = kGroup.lines;
        constexpr int kRows = kGroup.offset[kLines - 1] + kV.taps;
        constexpr int kPairs = (kRows + 1) / 2;
        __m512i w[kLines][kPairs];
        for (int l = 0; l < kLines; ++l) {
            for (int j = 0; j < kPairs; ++j) {
                const auto first = uint16_t(weightOf<K>(weights, l, 2 * j));
                const auto second = uint16_t(weightOf<K>(weights, l, 2 * j + 1));
                w[l][j] = _mm512_set1_epi16(int16_t(first | second << 8));
            }
        }
        const __m512i flip = _mm512_set1_epi8(int8_t(0x80));
        const __m512i bias = _mm512_set1_epi16(int16_t(0x8000));  // 128 x 256
        alignas(64) static constexpr WordIndices kFirst =
            kRgb ? unpackedOrder(0, 1) : unpackedOrder(1, 2);  // pixels 0-7, or luma
        alignas(64) static constexpr WordIndices kSecond =
            kRgb ? unpackedOrder(32, 1) : unpackedOrder(0, 2);  // pixels 8-15, or Cb/Cr
        const __m512i first = loadIndices(kFirst), second = loadIndices(kSecond);
        constexpr int kAt0 = kRgb ? kRowBuffer : kLumaPlane;
        constexpr int kAt1 = kRgb ? kRowBuffer + 64 : kChromaPlane;
        constexpr int kStep = kRgb ? 128 : 64;  // plane bytes a step
        static_assert(kRowBytesRead % 64 == 0);
        for (int x = 0, at = 0; x < kRowBytesRead; x += 64, at += kStep) {
            __m512i lo[kLines], hi[kLines];
            for (int l = 0; l < kLines; ++l) {
                lo[l] = hi[l] = bias;
            }
            for (int j = 0; j < kPairs; ++j) {
                const __m512i a = _mm512_xor_si512(load(rows[2 * j] + x), flip);
                const __m512i b = 2 * j + 1 < kRows
                                      ? _mm512_xor_si512(load(rows[2 * j + 1] + x), flip)
                                      : _mm512_setzero_si512();
                const __m512i low = _mm512_unpacklo_epi8(a, b), high = _mm512_unpackhi_epi8(a, b);
                for (int l = 0; l < kLines; ++l) {
                    if (reads<K>(l, 2 * j) || reads<K>(l, 2 * j + 1)) {
                        lo[l] = _mm512_add_epi16(lo[l], _mm512_maddubs_epi16(w[l][j], low));
                        hi[l] = _mm512_add_epi16(hi[l], _mm512_maddubs_epi16(w[l][j], high));
                    }
                }
            }
            for (int l = 0; l < kLines; ++l) {
                store(planes[l] + kAt0 + at, _mm512_permutex2var_epi16(lo[l], first, hi[l]));
                store(planes[l] + kAt1 + at, _mm512_permutex2var_epi16(lo[l], second, hi[l]));
            }
        }
        for (int l = 0; l < kLines; ++l) {
            padSet(planes[l]);
        }
    }

    // 'v210': 32 words a step. Fields a and c reach the top ten bits of their 16-bit lanes by
    // one multiply (as in the AVX2 form), field b by shifts; each times 1024 x weight, the high
    // half of the product is exactly sample x weight (every 'v210' weight is below 64).
    template <int K>
    [[QMH_AVX512, gnu::always_inline]] static inline void vertical10(const uint8_t* const rows[],
                                                                     const int16_t (*weights)[6],
                                                                     uint8_t* const planes[]) {
        constexpr LineGroup kGroup = kKinds.kind[K];
        constexpr int kLines = kGroup.lines;
        constexpr int kRows = kGroup.offset[kLines - 1] + kV.taps;
        __m512i w[kLines][kRows];
        for (int l = 0; l < kLines; ++l) {
            for (int u = 0; u < kRows; ++u) {
                w[l][u] = _mm512_set1_epi16(int16_t(uint16_t(weightOf<K>(weights, l, u)) << 10));
            }
        }
        const __m512i shifts = _mm512_set1_epi32(64 | 4 << 16);
        const __m512i keep = _mm512_set1_epi32(int32_t(0xFFC0FFFFu));
        const __m512i top = _mm512_set1_epi16(int16_t(0xFFC0));
        alignas(64) static constexpr V210Sort kLuma0 = v210Samples(1), kLuma1 = v210Samples(65);
        alignas(64) static constexpr V210Sort kChroma0 = v210Samples(0), kChroma1 = v210Samples(64);
        static_assert(kRowBytesRead % 128 == 0);
        for (int x = 0, at = 0; x < kRowBytesRead; x += 128, at += 96) {
            __m512i ac0[kLines], ac1[kLines], b[kLines];
            for (int l = 0; l < kLines; ++l) {
                ac0[l] = ac1[l] = b[l] = _mm512_setzero_si512();
            }
            for (int u = 0; u < kRows; ++u) {
                const __m512i w0 = load(rows[u] + x);
                const __m512i w1 = load(rows[u] + x + 64);
                const __m512i f0 = _mm512_and_si512(_mm512_mullo_epi16(w0, shifts), keep);
                const __m512i f1 = _mm512_and_si512(_mm512_mullo_epi16(w1, shifts), keep);
                const __m512i fb = _mm512_and_si512(
                    _mm512_mask_blend_epi16(0xAAAAAAAAu, shiftRight32(w0, 4), shiftLeft32(w1, 12)),
                    top);
                for (int l = 0; l < kLines; ++l) {
                    if (reads<K>(l, u)) {
                        ac0[l] = _mm512_add_epi16(ac0[l], _mm512_mulhi_epu16(f0, w[l][u]));
                        ac1[l] = _mm512_add_epi16(ac1[l], _mm512_mulhi_epu16(f1, w[l][u]));
                        b[l] = _mm512_add_epi16(b[l], _mm512_mulhi_epu16(fb, w[l][u]));
                    }
                }
            }
            for (int l = 0; l < kLines; ++l) {
                uint8_t* luma = planes[l] + kLumaPlane + at;
                uint8_t* chroma = planes[l] + kChromaPlane + at;
                store(luma, sorted(kLuma0, ac0[l], ac1[l], b[l]));
                store(luma + 64, sorted(kLuma1, ac0[l], ac1[l], b[l]));
                store(chroma, sorted(kChroma0, ac0[l], ac1[l], b[l]));
                store(chroma + 64, sorted(kChroma1, ac0[l], ac1[l], b[l]));
            }
        }
        for (int l = 0; l < kLines; ++l) {
            padSet(planes[l]);
        }
    }
    [[QMH_AVX512, gnu::always_inline]] static inline __m512i sorted(const V210Sort& s, __m512i ac0,
                                                                    __m512i ac1, __m512i b) {
        return _mm512_mask_permutexvar_epi16(
            _mm512_permutex2var_epi16(ac0, loadIndices(s.fromAc), ac1), s.bLanes,
            loadIndices(s.fromB), b);
    }

    // ---- Horizontal pass --------------------------------------------------------------------

    [[QMH_AVX512, gnu::always_inline]] static inline __m512i tapWeight(const TapWeights& w, int t) {
        return _mm512_load_si512(w[size_t(t)].data());
    }

    // The inputs at `indices` of the window from `a` and `b`: 16-bit luma samples, 32-bit Cb/Cr
    // pairs or 64-bit pixels.
    template <typename Element>
    [[QMH_AVX512, gnu::always_inline]] static inline __m512i permute(__m512i a, __m512i indices,
                                                                     __m512i b) {
        if constexpr (sizeof(Element) == 2) {
            return _mm512_permutex2var_epi16(a, indices, b);
        } else if constexpr (sizeof(Element) == 4) {
            return _mm512_permutex2var_epi32(a, indices, b);
        } else {
            return _mm512_permutex2var_epi64(a, indices, b);
        }
    }

    // The horizontal sums of a group from its window (64-byte aligned): taps 0 and 1 permute
    // the window's first 64 words, taps 2 and 3 those from its third element, taps 4 and 5
    // those from its fifth; taps 1, 3 and 5 with the indices one input further.
    template <typename Element>
    [[QMH_AVX512, gnu::always_inline]] static inline __m512i sums(const Element* plane,
                                                                  const __m512i indices[2],
                                                                  const TapWeights& weights) {
        constexpr int kHalf = 64 / int(sizeof(Element));
        constexpr int kTwo = int(sizeof(Element)) / 2;  // 32-bit lanes of two elements
        const Element* window = plane + horizontalFirstInput(kH, 0);
        const __m512i a = _mm512_load_si512(window);
        const __m512i b = _mm512_load_si512(window + kHalf);
        const __m512i c = _mm512_load_si512(window + 2 * kHalf);
        const __m512i tables[3][2] = {{a, b},
                                      {across<kTwo>(a, b), across<kTwo>(b, c)},
                                      {across<2 * kTwo>(a, b), across<2 * kTwo>(b, c)}};
        static_assert(HorizontalFilter::kMaxTaps >= 6 && kH.taps == 6);
        __m512i sum = _mm512_setzero_si512();
        for (int t = 0; t < kH.taps; ++t) {
            const __m512i inputs =
                permute<Element>(tables[t / 2][0], indices[t % 2], tables[t / 2][1]);
            sum = _mm512_add_epi16(sum, _mm512_mulhi_epu16(inputs, tapWeight(weights, t)));
        }
        return sum;
    }

    static void horizontal(uint8_t* planes, uint8_t* out) {
        if constexpr (kRgb) {
            horizontalRgb(planes, out);
        } else {
            horizontalYuv(planes, out);
        }
    }

    [[QMH_AVX512, gnu::noinline]] static void horizontalYuv(uint8_t* scratch, uint8_t* out) {
        const auto* luma = reinterpret_cast<const uint16_t*>(scratch + kLumaPlane);
        const auto* pairs = reinterpret_cast<const uint32_t*>(scratch + kChromaPlane);
        const __m512i lumaIndices[2] = {_mm512_load_si512(kLumaWindow[0].v.data()),
                                        _mm512_load_si512(kLumaWindow[1].v.data())};
        const __m512i pairIndices[2] = {_mm512_load_si512(kPairWindow[0].v.data()),
                                        _mm512_load_si512(kPairWindow[1].v.data())};
        alignas(64) static constexpr WordIndices kLow = v210Pack(0), kHigh = v210Pack(2);
        constexpr __mmask64 kGroupBytes = (__mmask64(1) << (2 * 2 * kPairOutputs)) - 1;
        for (int g = 0; g < S.outputWidth / kLumaOutputs; ++g) {
            __m512i y = sums(luma + g * advance(kLumaOutputs), lumaIndices, kLumaWeights);
            __m512i c = sums(pairs + g * advance(kPairOutputs), pairIndices, kPairWeights);
            __m512i p01, p23;
            if constexpr (S.layout == SampleLayout::kYuv8) {
                y = round8<kH>(y);
                c = round8<kH>(c);
                colour<kColour8>(c, y, p01, p23);
                _mm512_mask_storeu_epi8(out + 2 * 2 * kPairOutputs * g, kGroupBytes,
                                        _mm512_packus_epi16(p01, p23));
            } else {
                colour<kColour10>(c, y, p01, p23);
                const __m512i ab = _mm512_permutex2var_epi16(p01, loadIndices(kLow), p23);
                const __m512i cc = _mm512_permutex2var_epi16(p01, loadIndices(kHigh), p23);
                const __m512i words = _mm512_add_epi32(
                    _mm512_madd_epi16(ab, _mm512_set1_epi32(1 | 1024 << 16)), shiftLeft32(cc, 20));
                store(out + 64 * g, words);
            }
        }
    }

    [[QMH_AVX512, gnu::noinline]] static void horizontalRgb(uint8_t* scratch, uint8_t* out) {
        const auto* pixels = reinterpret_cast<const uint64_t*>(scratch + kRowBuffer);
        const __m512i indices[2] = {_mm512_load_si512(kPixelWindow[0].v.data()),
                                    _mm512_load_si512(kPixelWindow[1].v.data())};
        // Two groups' pixels, 0-5 of the first in the low qwords of lanes 0-2 of the pack and
        // of the second in the high ones.
        const __m512i order = _mm512_setr_epi64(0, 2, 4, 1, 3, 5, 6, 7);
        constexpr __mmask64 kTwoGroups = (__mmask64(1) << (2 * 4 * kPixelOutputs)) - 1;
        for (int g = 0; g < S.outputWidth / kPixelOutputs; g += 2) {
            const __m512i s0 =
                round8<kH>(sums(pixels + g * advance(kPixelOutputs), indices, kPixelWeights));
            const __m512i s1 =
                round8<kH>(sums(pixels + (g + 1) * advance(kPixelOutputs), indices, kPixelWeights));
            _mm512_mask_storeu_epi8(out + 4 * kPixelOutputs * g, kTwoGroups,
                                    permuteQwords(order, _mm512_packus_epi16(s0, s1)));
        }
    }
};

#undef QMH_AVX512

}  // namespace qmh::kernels::avx512
