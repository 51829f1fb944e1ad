// AVX2 form of the two-tap cross-converters of 8-bit sources: the SSSE3 line with both
// 128-bit lanes at work.
#pragma once

#include <immintrin.h>

#include "TwoTapSsse3.h"

namespace qmh::kernels::twotap {

// The AVX2 line of 8-bit sources: the SSSE3 line with both 128-bit lanes at work. Each lane
// gathers one group of eight output samples from its own window of sums; the lane pair's
// masks sit side by side in one table row.
template <const Spec& S>
struct CrossLineAvx2 {
    using Line = CrossTables<S>;
    static constexpr bool kAvailable =
        S.source != Layout::kYuv10 && S.destination != Layout::kYuv10;
    static constexpr int kN = Line::kN;
    static constexpr int kOut = Line::kOut;
    static_assert(!kAvailable || (kN % 16 == 0 && kOut % 32 == 0));

    struct PairGather {
        alignas(32) std::array<std::array<uint8_t, 32>, 4> mask{};
        int base[2] = {};
    };
    struct PairGathers {
        std::array<PairGather, Gathers<S>::kGroups / 2> pair{};
    };
    static constexpr PairGathers makePairs() {
        PairGathers p;
        for (size_t k = 0; k < p.pair.size(); ++k) {
            for (size_t lane = 0; lane < 2; ++lane) {
                const Gather& g = Line::kGathers.group[2 * k + lane];
                p.pair[k].base[lane] = g.base;
                for (size_t m = 0; m < 4; ++m) {
                    for (size_t b = 0; b < 16; ++b) {
                        p.pair[k].mask[m][16 * lane + b] = g.mask[m][b];
                    }
                }
            }
        }
        return p;
    }
    static constexpr PairGathers kPairs = makePairs();

    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i mask(const PairGather& g,
                                                                           int m) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(g.mask[size_t(m)].data()));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i window(const uint16_t* low,
                                                                             const uint16_t* high) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    }

    // Sixteen output samples from o on (groups o / 8 and o / 8 + 1), 16-bit.
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i sixteen(const uint16_t* v,
                                                                              int o) {
        const PairGather& g = kPairs.pair[size_t(o / 16)];
        const __m256i low = window(v + g.base[0], v + g.base[1]);
        const __m256i high = window(v + g.base[0] + 8, v + g.base[1] + 8);
        const __m256i vl = _mm256_or_si256(_mm256_shuffle_epi8(low, mask(g, 0)),
                                           _mm256_shuffle_epi8(high, mask(g, 1)));
        const __m256i vr = _mm256_or_si256(_mm256_shuffle_epi8(low, mask(g, 2)),
                                           _mm256_shuffle_epi8(high, mask(g, 3)));
        const __m256i weight =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Line::kTaps.weight.data() + o));
        if constexpr (S.horizontalD == 0) {
            const __m256i t = _mm256_add_epi16(
                _mm256_srli_epi16(vr, 1), _mm256_mulhi_epi16(_mm256_sub_epi16(vl, vr), weight));
            return _mm256_max_epi16(_mm256_srai_epi16(t, S.shift), _mm256_setzero_si256());
        } else {
            const __m256i wLeft =
                _mm256_sub_epi16(_mm256_set1_epi16(int16_t(S.horizontalD)), weight);
            return _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(vl, wLeft), _mm256_mullo_epi16(vr, weight)), 8);
        }
    }

    [[gnu::target("avx2")]] static void run(const Rows& rows, uint8_t* line) {
        alignas(32) uint16_t v[Line::kSums];
        if constexpr (S.verticalD < 128 && kN % 32 == 0) {
            // Weights below 128: both rows' bytes interleaved, one multiply-add of the pairs.
            const __m256i w = _mm256_set1_epi16(int16_t(rows.upperWeight | rows.lowerWeight << 8));
            for (int i = 0; i < kN; i += 32) {
                const __m256i a =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.upper + i));
                const __m256i b =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.lower + i));
                // Sums 0-7 | 16-23, then 8-15 | 24-31.
                const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w);
                const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w);
                _mm256_store_si256(reinterpret_cast<__m256i*>(v + i),
                                   _mm256_permute2x128_si256(lo, hi, 0x20));
                _mm256_store_si256(reinterpret_cast<__m256i*>(v + i + 16),
                                   _mm256_permute2x128_si256(lo, hi, 0x31));
            }
        } else {
            const __m256i wu = _mm256_set1_epi16(int16_t(rows.upperWeight));
            const __m256i wl = _mm256_set1_epi16(int16_t(rows.lowerWeight));
            for (int i = 0; i < kN; i += 16) {
                const __m256i a = _mm256_cvtepu8_epi16(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.upper + i)));
                const __m256i b = _mm256_cvtepu8_epi16(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.lower + i)));
                _mm256_store_si256(
                    reinterpret_cast<__m256i*>(v + i),
                    _mm256_add_epi16(_mm256_mullo_epi16(a, wu), _mm256_mullo_epi16(b, wl)));
            }
        }
        // The windows of the last groups may reach past the sums: defined values, never picked.
        for (int i = kN; i < Line::kSums; ++i) {
            v[i] = 0;
        }
        // Ordinary stores: streamed lines measured slower here.
        for (int o = 0; o < kOut; o += 32) {
            // Lanes: samples o..o+7 and o+16..o+23, then o+8..o+15 and o+24..o+31.
            const __m256i packed = _mm256_packus_epi16(sixteen(v, o), sixteen(v, o + 16));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + o),
                                _mm256_permute4x64_epi64(packed, 0xD8));
        }
    }
};

}  // namespace qmh::kernels::twotap
