// AVX2 form of the down-converters from 1920x1080, instantiated per kernel from its description;
// bit-exact with PolyphaseReference. Lines are made in groups, as HdDownconvert.h lays out:
//
// - vertical, 8-bit rows ('2vuy', RGB32): the AVX-512 form's multiply-add of bytes, 32 bytes of
//   each row a step. Each 128-bit half of a pair of rows interleaved holds 8 bytes of each, so
//   the sums come in halves of 8 samples: '2vuy' luma and Cb/Cr sorted apart by a byte shuffle
//   in each half and put in order by joining halves; RGB32 pixels by moving whole halves.
//   'v210' rows: the field arithmetic of the AVX2 polyphase form, 16 words a step, each row's
//   fields taken apart once for the lines of the group.
// - horizontal: the AVX2 polyphase form's, on the group's planes.
#pragma once

#include <immintrin.h>

#include "HdDownconvert.h"
#include "PolyphaseAvx2.h"

namespace qmh::kernels::hdavx2 {

template <const PolyphaseSpec& S>
struct HdDownconvert : hd::Groups<S, 3> {
    using Base = hd::Groups<S, 3>;
    using Base::kChromaPlane;
    using Base::kKinds;
    using Base::kLumaPlane;
    using Base::kRgb;
    using Base::kRowBuffer;
    using Base::kRowBytesRead;
    using Base::PadSet;
    using Base::V;
    using typename Base::LineGroup;
    using Polyphase = avx2::Polyphase<S>;

    [[gnu::target("avx2")]] static void Run(const void* source, void* destination,
                                            int32_t srcRowBytes, int32_t field) {
        static_cast<void>(field);  // the whole picture whatever the field
        Base::template Run<HdDownconvert>(source, destination, srcRowBytes);
    }

    template <int K>
    [[gnu::target("avx2"), gnu::noinline]] static void Vertical(const uint8_t* const rows[],
                                                                const int16_t (*weights)[6],
                                                                uint8_t* const planes[]) {
        if constexpr (S.layout == SampleLayout::Yuv10) {
            Vertical10<K>(rows, weights, planes);
        } else {
            Vertical8<K>(rows, weights, planes);
        }
        for (int l = 0; l < kKinds.kind[K].lines; ++l) {
            PadSet(planes[l]);
        }
    }

    [[gnu::target("avx2"), gnu::noinline]] static void Horizontal(uint8_t* planes, uint8_t* out) {
        if constexpr (kRgb) {
            Polyphase::HorizontalRgbRow(planes + kRowBuffer, out);
        } else {
            Polyphase::HorizontalYuv(reinterpret_cast<const uint16_t*>(planes + kLumaPlane),
                                     reinterpret_cast<const uint16_t*>(planes + kChromaPlane), out);
        }
    }

    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i Load(const void* p) {
        return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline void Store(void* p, __m256i v) {
        _mm256_storeu_si256(static_cast<__m256i*>(p), v);
    }

    // The rows in pairs, each pair's bytes interleaved once for the lines that read either row.
    // The sums of a step: `lo` samples 0-7 and 16-23 of the 32 bytes, `hi` 8-15 and 24-31.
    template <int K>
    [[gnu::target("avx2"), gnu::always_inline]] static inline void Vertical8(
        const uint8_t* const rows[], const int16_t (*weights)[6], uint8_t* const planes[]) {
        constexpr LineGroup kGroup = kKinds.kind[K];
        constexpr int Lines = kGroup.lines;
        constexpr int kRows = kGroup.offset[Lines - 1] + V.taps;
        constexpr int kPairs = (kRows + 1) / 2;
        __m256i w[Lines][kPairs];
        for (int l = 0; l < Lines; ++l) {
            for (int j = 0; j < kPairs; ++j) {
                const auto first = uint16_t(Base::template WeightOf<K>(weights, l, 2 * j));
                const auto second = uint16_t(Base::template WeightOf<K>(weights, l, 2 * j + 1));
                w[l][j] = _mm256_set1_epi16(int16_t(first | second << 8));
            }
        }
        const __m256i flip = _mm256_set1_epi8(int8_t(0x80));
        const __m256i bias = _mm256_set1_epi16(int16_t(0x8000));  // 128 x 256
        // Each half of 4 pairs (Cb Y Cr Y) as its 4 luma samples, then its 2 Cb/Cr pairs.
        const __m256i apart = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13));
        static_assert(kRowBytesRead % 32 == 0);
        for (int x = 0; x < kRowBytesRead; x += 32) {
            __m256i lo[Lines], hi[Lines];
            for (int l = 0; l < Lines; ++l) {
                lo[l] = hi[l] = bias;
            }
            for (int j = 0; j < kPairs; ++j) {
                const __m256i a = _mm256_xor_si256(Load(rows[2 * j] + x), flip);
                const __m256i b = 2 * j + 1 < kRows
                                      ? _mm256_xor_si256(Load(rows[2 * j + 1] + x), flip)
                                      : _mm256_setzero_si256();
                const __m256i low = _mm256_unpacklo_epi8(a, b);
                const __m256i high = _mm256_unpackhi_epi8(a, b);
                for (int l = 0; l < Lines; ++l) {
                    if (Base::template Reads<K>(l, 2 * j) ||
                        Base::template Reads<K>(l, 2 * j + 1)) {
                        lo[l] = _mm256_add_epi16(lo[l], _mm256_maddubs_epi16(w[l][j], low));
                        hi[l] = _mm256_add_epi16(hi[l], _mm256_maddubs_epi16(w[l][j], high));
                    }
                }
            }
            for (int l = 0; l < Lines; ++l) {
                if constexpr (kRgb) {
                    // Pixels 0-1 and 4-5 in lo, 2-3 and 6-7 in hi.
                    uint8_t* at = planes[l] + kRowBuffer + 2 * x;
                    Store(at, _mm256_permute2x128_si256(lo[l], hi[l], 0x20));
                    Store(at + 32, _mm256_permute2x128_si256(lo[l], hi[l], 0x31));
                } else {
                    const __m256i l2 = _mm256_shuffle_epi8(lo[l], apart);
                    const __m256i h2 = _mm256_shuffle_epi8(hi[l], apart);
                    Store(planes[l] + kLumaPlane + x, _mm256_unpacklo_epi64(l2, h2));
                    Store(planes[l] + kChromaPlane + x, _mm256_unpackhi_epi64(l2, h2));
                }
            }
        }
    }

    // 'v210': 16 words a step, as the AVX2 polyphase form's Vertical (each 128-bit half of the
    // sums then holds words 0-3 and 8-11, or 4-7 and 12-15).
    template <int K>
    [[gnu::target("avx2"), gnu::always_inline]] static inline void Vertical10(
        const uint8_t* const rows[], const int16_t (*weights)[6], uint8_t* const planes[]) {
        constexpr LineGroup kGroup = kKinds.kind[K];
        constexpr int Lines = kGroup.lines;
        constexpr int kRows = kGroup.offset[Lines - 1] + V.taps;
        __m256i w[Lines][kRows];
        for (int l = 0; l < Lines; ++l) {
            for (int u = 0; u < kRows; ++u) {
                w[l][u] = _mm256_set1_epi16(
                    int16_t(uint16_t(Base::template WeightOf<K>(weights, l, u)) << 10));
            }
        }
        const __m256i shifts = _mm256_set1_epi32(Polyphase::kFieldShifts);
        const __m256i keep = _mm256_set1_epi32(Polyphase::kFieldKeep);
        const __m256i top = _mm256_set1_epi16(int16_t(0xFFC0));
        const __m256i lanes123 = _mm256_set1_epi64x(0x0000FFFFFFFF0000);
        const __m256i lane0 = _mm256_set1_epi64x(0xFFFF);
        const __m256i lanes01 = _mm256_set1_epi64x(0xFFFFFFFF);
        const __m256i lane2 = _mm256_set1_epi64x(0xFFFF00000000);
        const __m256i compact = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
        static_assert(kRowBytesRead % 64 == 0);
        for (int x = 0; x < kRowBytesRead; x += 64) {
            __m256i ac0[Lines], ac1[Lines], b[Lines];
            for (int l = 0; l < Lines; ++l) {
                ac0[l] = ac1[l] = b[l] = _mm256_setzero_si256();
            }
            for (int u = 0; u < kRows; ++u) {
                const __m256i w0 = Load(rows[u] + x);
                const __m256i w1 = Load(rows[u] + x + 32);
                const __m256i f0 = _mm256_and_si256(_mm256_mullo_epi16(w0, shifts), keep);
                const __m256i f1 = _mm256_and_si256(_mm256_mullo_epi16(w1, shifts), keep);
                const __m256i fb = _mm256_and_si256(
                    _mm256_blend_epi16(_mm256_srli_epi32(w0, 4), _mm256_slli_epi32(w1, 12), 0xAA),
                    top);
                for (int l = 0; l < Lines; ++l) {
                    if (Base::template Reads<K>(l, u)) {
                        ac0[l] = _mm256_add_epi16(ac0[l], _mm256_mulhi_epu16(f0, w[l][u]));
                        ac1[l] = _mm256_add_epi16(ac1[l], _mm256_mulhi_epu16(f1, w[l][u]));
                        b[l] = _mm256_add_epi16(b[l], _mm256_mulhi_epu16(fb, w[l][u]));
                    }
                }
            }
            for (int l = 0; l < Lines; ++l) {
                const __m256i bHigh = _mm256_srli_epi64(b[l], 16);
                const __m256i y01 =
                    _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi64(ac0[l], 16), lanes123),
                                    _mm256_and_si256(b[l], lane0));
                const __m256i y23 =
                    _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi64(ac1[l], 16), lanes123),
                                    _mm256_and_si256(bHigh, lane0));
                const __m256i c01 = _mm256_or_si256(_mm256_and_si256(ac0[l], lanes01),
                                                    _mm256_and_si256(b[l], lane2));
                const __m256i c23 = _mm256_or_si256(_mm256_and_si256(ac1[l], lanes01),
                                                    _mm256_and_si256(bHigh, lane2));
                auto* luma = reinterpret_cast<uint16_t*>(planes[l] + kLumaPlane) + x / 16 * 6;
                auto* chroma = reinterpret_cast<uint16_t*>(planes[l] + kChromaPlane) + x / 16 * 6;
                Polyphase::StoreSix(luma, y01, compact);
                Polyphase::StoreSix(luma + 12, y23, compact);
                Polyphase::StoreSix(chroma, c01, compact);
                Polyphase::StoreSix(chroma + 12, c23, compact);
            }
        }
    }
};

}  // namespace qmh::kernels::hdavx2
