// SSE2 form of the two-tap family: the taps of eight output samples gathered into 16-bit
// lanes and interpolated at once; the cross-converters' vertical sums sixteen samples a step.
#pragma once

#include <emmintrin.h>

#include "TwoTapReference.h"

namespace qmh::kernels::twotap {

// The two taps' vertical sums of eight samples interpolated horizontally.
template <const Spec& S>
inline __m128i interpolateSums(__m128i vl, __m128i vr, __m128i weight) {
    if constexpr (S.horizontalD == 0) {
        const __m128i t =
            _mm_add_epi16(_mm_srli_epi16(vr, 1), _mm_mulhi_epi16(_mm_sub_epi16(vl, vr), weight));
        return _mm_max_epi16(_mm_srai_epi16(t, S.shift), _mm_setzero_si128());
    } else {
        // The sum stays within 16 * 4080 = 65280: unsigned lanes.
        const __m128i wLeft = _mm_sub_epi16(_mm_set1_epi16(int16_t(S.horizontalD)), weight);
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(vl, wLeft), _mm_mullo_epi16(vr, weight)), 8);
    }
}

template <const Spec& S>
struct LineSse2 {
    using Ref = LineReference<S>;
    static constexpr const BlockTaps& kTaps = Ref::kTaps;
    static constexpr bool kVertical = Ref::kVertical;

    // Eight interior samples from o on: taps gathered into lanes, interpolated together.
    static __m128i eight(const Rows& rows, int o) {
        alignas(16) int16_t ul[8], ur[8], ll[8], lr[8], wt[8];
        int b = o / kTaps.samples, off = o % kTaps.samples;
        for (int t = 0; t < 8; ++t) {
            const int base = b * kTaps.sourceSamples;
            const int l = base + kTaps.left[size_t(off)], r = base + kTaps.right[size_t(off)];
            ul[t] = int16_t(sample<S.source>(rows.upper, l));
            ur[t] = int16_t(sample<S.source>(rows.upper, r));
            if constexpr (kVertical) {
                ll[t] = int16_t(sample<S.source>(rows.lower, l));
                lr[t] = int16_t(sample<S.source>(rows.lower, r));
            }
            wt[t] = kTaps.weight[size_t(off)];
            if (++off == kTaps.samples) {
                off = 0;
                ++b;
            }
        }
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(ul));
        const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(ur));
        const __m128i weight = _mm_load_si128(reinterpret_cast<const __m128i*>(wt));
        if constexpr (kVertical) {
            const __m128i wu = _mm_set1_epi16(int16_t(rows.upperWeight));
            const __m128i wl = _mm_set1_epi16(int16_t(rows.lowerWeight));
            const __m128i vl = _mm_add_epi16(
                _mm_mullo_epi16(a, wu),
                _mm_mullo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(ll)), wl));
            const __m128i vr = _mm_add_epi16(
                _mm_mullo_epi16(c, wu),
                _mm_mullo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(lr)), wl));
            return interpolateSums<S>(vl, vr, weight);
        } else {
            // a + ((b - a) * wR >> log2 D) equals floor((wL * a + wR * b) / D).
            constexpr int kShift = S.horizontalD == 128 ? 7 : 5;
            return _mm_add_epi16(
                a, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(c, a), weight), kShift));
        }
    }
};

// The vertical sums of a cross-converted 8-bit row, sixteen samples a step.
inline void sumRows8(const Rows& rows, int n, uint16_t* v) {
    const __m128i wu = _mm_set1_epi16(int16_t(rows.upperWeight));
    const __m128i wl = _mm_set1_epi16(int16_t(rows.lowerWeight));
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.upper + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.lower + i));
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wu),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wl));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wu),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wl));
        _mm_store_si128(reinterpret_cast<__m128i*>(v + i), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(v + i + 8), hi);
    }
}

// Both taps of eight output samples (their indices at l and r), one by one from the sums.
inline void gatherEight(const uint16_t* v, const uint16_t* l, const uint16_t* r, __m128i& vl,
                        __m128i& vr) {
    vl = _mm_setr_epi16(int16_t(v[l[0]]), int16_t(v[l[1]]), int16_t(v[l[2]]), int16_t(v[l[3]]),
                        int16_t(v[l[4]]), int16_t(v[l[5]]), int16_t(v[l[6]]), int16_t(v[l[7]]));
    vr = _mm_setr_epi16(int16_t(v[r[0]]), int16_t(v[r[1]]), int16_t(v[r[2]]), int16_t(v[r[3]]),
                        int16_t(v[r[4]]), int16_t(v[r[5]]), int16_t(v[r[6]]), int16_t(v[r[7]]));
}

struct PairConversionSse2 {
    // Two pixels as 16-bit B, G, R, A lanes and their average likewise: Cb, Y0, Cr, Y1 in
    // 32-bit lanes. Adjacent products of the multiply-add are summed through a 64-bit shift.
    static __m128i quad(__m128i px, __m128i avg) {
        const __m128i yc = _mm_setr_epi16(2032, 20120, 5997, 0, 2032, 20120, 5997, 0);
        const __m128i cc = _mm_setr_epi16(14385, -11076, -3310, 0, -1311, -13074, 14385, 0);
        __m128i y = _mm_madd_epi16(px, yc);
        y = _mm_add_epi32(y, _mm_srli_epi64(y, 32));
        y = _mm_srai_epi32(_mm_add_epi32(y, _mm_set1_epi32(540672)), 15);
        __m128i c = _mm_madd_epi16(avg, cc);
        c = _mm_add_epi32(c, _mm_srli_epi64(c, 32));
        c = _mm_srai_epi32(_mm_add_epi32(c, _mm_set1_epi32(4210688)), 15);
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(c, 0x08), _mm_shuffle_epi32(y, 0x08));
    }

    // Four pixels (two pairs): two vectors of Cb, Y0, Cr, Y1.
    static void four(__m128i v, __m128i& lo, __m128i& hi) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i avg = _mm_avg_epu8(v, _mm_shuffle_epi32(v, 0xB1));
        lo = quad(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(avg, zero));
        hi = quad(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(avg, zero));
    }

    static void sse2(const uint8_t* s, uint8_t* d, int pairs) {
        int k = 0;
        for (; k + 4 <= pairs; k += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * k + 16));
            __m128i q0, q1, q2, q3;
            four(a, q0, q1);
            four(b, q2, q3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * k),
                             _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3)));
        }
        PairConversionReference::reference(s, d, pairs, k);
    }
};

}  // namespace qmh::kernels::twotap
