// AVX2 form of the polyphase down-converters: the vertical pass 32 bytes of each source row
// at a time and the Y'CbCr horizontal pass sixteen pixels at a time; the RGB horizontal pass
// and the 'v210' packing are the SSE2 form's. Gives the same bytes as the SSE2 form.
#pragma once

#include <immintrin.h>

#include "PolyphaseSse2.h"

namespace qmh::kernels::avx2 {

using sse2::load;
using sse2::makeWeights;
using sse2::storeAligned;
using sse2::WeightVectors;

[[gnu::target("avx2")]] inline __m256i load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] inline void store256(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// Weight vectors for two groups of outputs at once: the low half the weights of phase p0,
// the high half those of phase p1 (as MakeWeights lays them out).
struct alignas(32) WeightPairs {
    std::array<std::array<uint16_t, 16>,
               HorizontalFilter::kMaxPhases * HorizontalFilter::kMaxPhases * 4>
        v;
};
constexpr WeightPairs makeWeightPairs(const HorizontalFilter& h, int copies) {
    const WeightVectors single = makeWeights(h, copies);
    WeightPairs out{};
    for (int p0 = 0; p0 < h.phases; ++p0) {
        for (int p1 = 0; p1 < h.phases; ++p1) {
            for (int g = 0; g < 4; ++g) {
                for (int lane = 0; lane < 8; ++lane) {
                    auto& v = out.v[size_t((p0 * HorizontalFilter::kMaxPhases + p1) * 4 + g)];
                    v[size_t(lane)] = single.v[size_t(p0 * 4 + g)][size_t(lane)];
                    v[size_t(8 + lane)] = single.v[size_t(p1 * 4 + g)][size_t(lane)];
                }
            }
        }
    }
    return out;
}

[[gnu::target("avx2")]] inline __m256i weightPair(const WeightPairs& w, int p0, int p1, int group) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(
        w.v[size_t((p0 * HorizontalFilter::kMaxPhases + p1) * 4 + group)].data()));
}

// Two unaligned 16-byte loads as the low and the high half.
[[gnu::target("avx2")]] inline __m256i loadTwo(const void* low, const void* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load(low)), load(high), 1);
}

// ReduceEight, ReduceFourPairs, Round8 and Colour on each 128-bit half.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i reduceEight(const __m256i v[8]) {
    __m256i u[4];
    for (int i = 0; i < 4; ++i) {
        u[i] = _mm256_add_epi16(_mm256_unpacklo_epi16(v[2 * i], v[2 * i + 1]),
                                _mm256_unpackhi_epi16(v[2 * i], v[2 * i + 1]));
    }
    const __m256i w0 =
        _mm256_add_epi16(_mm256_unpacklo_epi32(u[0], u[1]), _mm256_unpackhi_epi32(u[0], u[1]));
    const __m256i w1 =
        _mm256_add_epi16(_mm256_unpacklo_epi32(u[2], u[3]), _mm256_unpackhi_epi32(u[2], u[3]));
    return _mm256_add_epi16(_mm256_unpacklo_epi64(w0, w1), _mm256_unpackhi_epi64(w0, w1));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i reduceFourPairs(const __m256i v[4]) {
    const __m256i u0 =
        _mm256_add_epi16(_mm256_unpacklo_epi32(v[0], v[1]), _mm256_unpackhi_epi32(v[0], v[1]));
    const __m256i u1 =
        _mm256_add_epi16(_mm256_unpacklo_epi32(v[2], v[3]), _mm256_unpackhi_epi32(v[2], v[3]));
    return _mm256_add_epi16(_mm256_unpacklo_epi64(u0, u1), _mm256_unpackhi_epi64(u0, u1));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i round8(__m256i sum, int16_t rounding,
                                                                  int shift) {
    const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(sum, _mm256_set1_epi16(rounding)), shift);
    return _mm256_min_epi16(_mm256_max_epi16(r, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

template <const ColourForm& F>
[[gnu::target("avx2")]] inline void colour(__m256i c, __m256i y, __m256i& pairs01,
                                           __m256i& pairs23) {
    const __m256i dy = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(c, _mm256_set1_epi32(kLumaChromaFactors)),
                         _mm256_set1_epi32(F.yOffset)),
        14);
    const __m256i cb =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(c, _mm256_set1_epi32(kCbFactors)),
                                           _mm256_set1_epi32(F.cbOffset)),
                          14);
    const __m256i cr =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(c, _mm256_set1_epi32(kCrFactors)),
                                           _mm256_set1_epi32(F.crOffset)),
                          14);
    const __m256i d = _mm256_packs_epi32(dy, dy);
    const __m256i luma = _mm256_add_epi16(y, _mm256_unpacklo_epi16(d, d));
    const __m256i cbcr = _mm256_packs_epi32(cb, cr);
    const __m256i chroma = _mm256_unpacklo_epi16(cbcr, _mm256_unpackhi_epi64(cbcr, cbcr));
    pairs01 = _mm256_unpacklo_epi16(chroma, luma);
    pairs23 = _mm256_unpackhi_epi16(chroma, luma);
    if constexpr (F.maximum != 255) {
        const __m256i hi = _mm256_set1_epi16(int16_t(F.maximum));
        pairs01 = _mm256_min_epi16(_mm256_max_epi16(pairs01, _mm256_setzero_si256()), hi);
        pairs23 = _mm256_min_epi16(_mm256_max_epi16(pairs23, _mm256_setzero_si256()), hi);
    }
}

template <const PolyphaseSpec& S>
struct Polyphase : sse2::Polyphase<S> {
    using Base = sse2::Polyphase<S>;
    using Base::kChromaPlane;
    using Base::kFieldKeep;
    using Base::kFieldShifts;
    using Base::kH;
    using Base::kLumaPlane;
    using Base::kOutPixels;
    using Base::kRgb;
    using Base::kRowBuffer;
    using Base::kRowBytesRead;
    using Base::kV;
    using Base::padLeftRgb;
    using Base::padLeftYuv;
    using Base::weightFactor;

    [[gnu::target("avx2")]] static void run(const void* source, void* destination,
                                            int32_t srcRowBytes, int32_t field) {
        Base::template lines<Polyphase>(source, destination, srcRowBytes, field);
    }

    // The same vertical pass, 32 bytes of every row at a time: '2vuy' and RGB as above on
    // wider vectors. 'v210' takes 16 words a step; each 128-bit half of the sums then holds
    // what one step of Vertical10 holds for 8 of them (words 0-3 and 8-11 in the low half,
    // 4-7 and 12-15 in the high one), sorted the same way.
    [[gnu::target("avx2")]] static void vertical(const uint8_t* const rows[],
                                                 const int16_t weight[], uint8_t* scratch) {
        __m256i w[8];
        for (int k = 0; k < kV.taps; ++k) {
            w[k] = _mm256_set1_epi16(weightFactor(weight[k]));
        }
        if constexpr (S.layout == SampleLayout::kYuv8) {
            static_assert(kRowBytesRead % 32 == 0);
            const __m256i low = _mm256_set1_epi16(0xFF);
            for (int x = 0; x < kRowBytesRead; x += 32) {
                __m256i y = _mm256_setzero_si256(), c = _mm256_setzero_si256();
                for (int k = 0; k < kV.taps; ++k) {
                    const __m256i v = load256(rows[k] + x);
                    y = _mm256_adds_epu16(y, _mm256_mullo_epi16(_mm256_srli_epi16(v, 8), w[k]));
                    c = _mm256_adds_epu16(c, _mm256_mullo_epi16(_mm256_and_si256(v, low), w[k]));
                }
                store256(scratch + kLumaPlane + x, y);
                store256(scratch + kChromaPlane + x, c);
            }
            padLeftYuv(scratch);
        } else if constexpr (S.layout == SampleLayout::kYuv10) {
            // Rows of 32 bytes more than whole steps end with one step of the SSE2 form.
            static_assert(kRowBytesRead % 32 == 0);
            constexpr int kWholeSteps = kRowBytesRead / 64 * 64;
            auto* luma = reinterpret_cast<uint16_t*>(scratch + kLumaPlane);
            auto* chroma = reinterpret_cast<uint16_t*>(scratch + kChromaPlane);
            for (int x = 0; x < kWholeSteps; x += 64) {
                __m256i ac0 = _mm256_setzero_si256(), ac1 = _mm256_setzero_si256(),
                        b = _mm256_setzero_si256();
                for (int k = 0; k < kV.taps; ++k) {
                    __m256i f0, f1, fb;
                    splitV210(rows[k] + x, f0, f1, fb);
                    ac0 = _mm256_adds_epu16(ac0, _mm256_mulhi_epu16(f0, w[k]));
                    ac1 = _mm256_adds_epu16(ac1, _mm256_mulhi_epu16(f1, w[k]));
                    b = _mm256_adds_epu16(b, _mm256_mulhi_epu16(fb, w[k]));
                }
                storeV210Sums(ac0, ac1, b, luma + x / 16 * 6, chroma + x / 16 * 6);
            }
            if constexpr (kWholeSteps < kRowBytesRead) {
                __m128i w128[8];
                for (int k = 0; k < kV.taps; ++k) {
                    w128[k] = _mm256_castsi256_si128(w[k]);
                }
                Base::vertical10Step(rows, w128, kWholeSteps, luma, chroma);
            }
            padLeftYuv(scratch);
        } else {
            static_assert(kRowBytesRead % 16 == 0);
            uint8_t* buffer = scratch + kRowBuffer;
            for (int x = 0; x < kRowBytesRead; x += 16) {
                __m256i sum = _mm256_setzero_si256();
                for (int k = 0; k < kV.taps; ++k) {
                    const __m256i v = _mm256_cvtepu8_epi16(load(rows[k] + x));
                    sum = _mm256_adds_epu16(sum, _mm256_mullo_epi16(v, w[k]));
                }
                store256(buffer + 2 * x, sum);
            }
            padLeftRgb(buffer);
        }
    }

    // The fields of 64 bytes of a 'v210' row in the top ten bits of 16-bit lanes: fields a
    // and c of words 0-7 in f0 and of words 8-15 in f1, field b of word i in lane 2i of fb and
    // of word 8 + i in lane 2i + 1.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void splitV210(const uint8_t* at,
                                                                             __m256i& f0,
                                                                             __m256i& f1,
                                                                             __m256i& fb) {
        const __m256i shifts = _mm256_set1_epi32(kFieldShifts);
        const __m256i keep = _mm256_set1_epi32(kFieldKeep);
        const __m256i w0 = load256(at);
        const __m256i w1 = load256(at + 32);
        f0 = _mm256_and_si256(_mm256_mullo_epi16(w0, shifts), keep);
        f1 = _mm256_and_si256(_mm256_mullo_epi16(w1, shifts), keep);
        fb = _mm256_and_si256(
            _mm256_blend_epi16(_mm256_srli_epi32(w0, 4), _mm256_slli_epi32(w1, 12), 0xAA),
            _mm256_set1_epi16(int16_t(0xFFC0)));
    }
    // The sums of SplitV210's fields back in order: 24 luma and 24 Cb/Cr samples.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void storeV210Sums(
        __m256i ac0, __m256i ac1, __m256i b, uint16_t* luma, uint16_t* chroma) {
        const __m256i lanes123 = _mm256_set1_epi64x(0x0000FFFFFFFF0000);
        const __m256i lane0 = _mm256_set1_epi64x(0xFFFF);
        const __m256i lanes01 = _mm256_set1_epi64x(0xFFFFFFFF);
        const __m256i lane2 = _mm256_set1_epi64x(0xFFFF00000000);
        const __m256i compact = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
        const __m256i bHigh = _mm256_srli_epi64(b, 16);
        const __m256i y01 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi64(ac0, 16), lanes123),
                                            _mm256_and_si256(b, lane0));
        const __m256i y23 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi64(ac1, 16), lanes123),
                                            _mm256_and_si256(bHigh, lane0));
        const __m256i c01 =
            _mm256_or_si256(_mm256_and_si256(ac0, lanes01), _mm256_and_si256(b, lane2));
        const __m256i c23 =
            _mm256_or_si256(_mm256_and_si256(ac1, lanes01), _mm256_and_si256(bHigh, lane2));
        storeSix(luma, y01, compact);
        storeSix(luma + 12, y23, compact);
        storeSix(chroma, c01, compact);
        storeSix(chroma + 12, c23, compact);
    }

    // Samples 0-2 of each 64-bit lane of v, as 12 consecutive samples: each half's six moved
    // together and stored whole; the four zero bytes past them go under the next store or into
    // the slack.
    [[gnu::target("avx2")]] static void storeSix(uint16_t* p, __m256i v, __m256i compact) {
        const __m256i six = _mm256_shuffle_epi8(v, compact);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(six));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 6), _mm256_extracti128_si256(six, 1));
    }

    // The horizontal pass for AVX2: sixteen output pixels a step, the first eight in the low
    // half of every vector and the next eight in the high half.
    static constexpr int kPeriod2 = std::lcm(16, 2 * kH.phases);
    static constexpr int kPeriod2Inputs = kPeriod2 / kH.phases * kH.inputsPerBlock;
    static_assert(kOutPixels % kPeriod2 == 0);
    alignas(32) static constexpr WeightPairs kLumaWeightPairs = makeWeightPairs(kH, 1);
    alignas(32) static constexpr WeightPairs kPairWeightPairs = makeWeightPairs(kH, 2);

    // Products of output n0 in the low half and of n0 + 8 in the high half.
    template <int N0>
    [[gnu::target("avx2")]] static __m256i lumaTerm(const uint16_t* luma) {
        constexpr int kN1 = N0 + 8;
        return _mm256_mulhi_epu16(
            loadTwo(luma + horizontalFirstInput(kH, N0), luma + horizontalFirstInput(kH, kN1)),
            weightPair(kLumaWeightPairs, N0 % kH.phases, kN1 % kH.phases, 0));
    }

    template <int N, int... I>
    [[gnu::target("avx2")]] static __m256i lumaSums2(const uint16_t* luma,
                                                     std::integer_sequence<int, I...>) {
        const __m256i p[8] = {lumaTerm<N + I>(luma)...};
        return reduceEight(p);
    }

    // Products of output pair m0 in the low half and of m0 + 4 in the high half.
    template <int M0>
    [[gnu::target("avx2")]] static __m256i chromaTerm(const uint16_t* chroma) {
        constexpr int kM1 = M0 + 4;
        const uint16_t* in0 = chroma + 2 * horizontalFirstInput(kH, M0);
        const uint16_t* in1 = chroma + 2 * horizontalFirstInput(kH, kM1);
        __m256i p = _mm256_mulhi_epu16(
            loadTwo(in0, in1), weightPair(kPairWeightPairs, M0 % kH.phases, kM1 % kH.phases, 0));
        if constexpr (kH.taps > 4) {
            p = _mm256_add_epi16(p, _mm256_mulhi_epu16(loadTwo(in0 + 8, in1 + 8),
                                                       weightPair(kPairWeightPairs, M0 % kH.phases,
                                                                  kM1 % kH.phases, 1)));
        }
        return p;
    }

    template <int M, int... I>
    [[gnu::target("avx2")]] static __m256i chromaSums2(const uint16_t* chroma,
                                                       std::integer_sequence<int, I...>) {
        const __m256i p[4] = {chromaTerm<M + I>(chroma)...};
        return reduceFourPairs(p);
    }

    template <int G>
    [[gnu::target("avx2")]] static void yuvGroup2(const uint16_t* luma, const uint16_t* chroma,
                                                  uint8_t* out, uint16_t* result) {
        __m256i y = lumaSums2<16 * G>(luma, std::make_integer_sequence<int, 8>{});
        __m256i c = chromaSums2<8 * G>(chroma, std::make_integer_sequence<int, 4>{});
        __m256i p01, p23;
        if constexpr (S.layout == SampleLayout::kYuv8) {
            y = round8(y, kH.rounding, kH.shift);
            c = round8(c, kH.rounding, kH.shift);
        }
        if constexpr (S.colour == ColourConversion::kBt709To601) {
            colour<S.layout == SampleLayout::kYuv8 ? kColour8 : kColour10>(c, y, p01, p23);
        } else {
            p01 = _mm256_unpacklo_epi16(c, y);
            p23 = _mm256_unpackhi_epi16(c, y);
        }
        if constexpr (S.layout == SampleLayout::kYuv8) {
            store256(out + 32 * G, _mm256_packus_epi16(p01, p23));
        } else {
            store256(result + 32 * G, _mm256_permute2x128_si256(p01, p23, 0x20));
            store256(result + 32 * G + 16, _mm256_permute2x128_si256(p01, p23, 0x31));
        }
    }

    // The groups of one period.
    template <int... G>
    [[gnu::target("avx2")]] static void yuvGroups2(const uint16_t* luma, const uint16_t* chroma,
                                                   uint8_t* out, uint16_t* result,
                                                   std::integer_sequence<int, G...>) {
        (yuvGroup2<G>(luma, chroma, out, result), ...);
    }

    [[gnu::target("avx2")]] static void horizontalYuv(uint8_t* scratch, uint8_t* out) {
        horizontalYuv(reinterpret_cast<const uint16_t*>(scratch + kLumaPlane),
                      reinterpret_cast<const uint16_t*>(scratch + kChromaPlane), out);
    }
    // From the luma plane and the Cb/Cr plane, each with copies of its first sample before it
    // and slack after it.
    [[gnu::target("avx2")]] static void horizontalYuv(const uint16_t* luma, const uint16_t* chroma,
                                                      uint8_t* out) {
        [[maybe_unused]] alignas(32) uint16_t result[2 * kOutPixels + 8];
        for (int n = 0, in = 0; n < kOutPixels; n += kPeriod2, in += kPeriod2Inputs) {
            yuvGroups2(luma + in, chroma + in, out + 2 * n, result + 2 * n,
                       std::make_integer_sequence<int, kPeriod2 / 16>{});
        }
        if constexpr (S.layout == SampleLayout::kYuv10) {
            storeAligned(result + 2 * kOutPixels, _mm_setzero_si128());
            packV210Avx2(result, out);
        }
    }

    // PackV210 eight words a step: each 128-bit half takes the samples of two words with one
    // unaligned load and a byte shuffle (three samples and a zero a 64-bit lane), the
    // multiply-add and the shifts as there; the halves of two such vectors, words 0, 1, 4, 5
    // and 2, 3, 6, 7, picked in order. The last load reads two samples past the line, from
    // the zeroed ones.
    static_assert((2 * kOutPixels) % 24 == 0 || S.layout != SampleLayout::kYuv10);
    [[gnu::target("avx2")]] static __m256 fourWords(const uint16_t* p) {
        const __m256i groups = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1));
        const __m256i v = _mm256_shuffle_epi8(loadTwo(p, p + 12), groups);
        const __m256i m = _mm256_madd_epi16(v, _mm256_set1_epi64x(int64_t(0x0000001004000001)));
        return _mm256_castsi256_ps(
            _mm256_add_epi32(m, _mm256_srli_epi64(_mm256_slli_epi32(m, 16), 32)));
    }
    [[gnu::target("avx2")]] static void packV210Avx2(const uint16_t* samples, uint8_t* out) {
        for (int s = 0; s < 2 * kOutPixels; s += 24) {
            const __m256 w = _mm256_shuffle_ps(fourWords(samples + s), fourWords(samples + s + 6),
                                               _MM_SHUFFLE(2, 0, 2, 0));
            store256(out + s / 3 * 4, _mm256_castps_si256(w));
        }
    }

    [[gnu::always_inline]] static inline void horizontal(uint8_t* scratch, uint8_t* out) {
        if constexpr (kRgb) {
            Base::horizontalRgb(scratch, out);
        } else {
            horizontalYuv(scratch, out);
        }
    }
};

}  // namespace qmh::kernels::avx2
