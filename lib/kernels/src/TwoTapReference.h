// Scalar form of the two-tap family: the samples of a row, the edge rules, and each output
// sample computed by itself. The vector forms take the edges of a row from here.
#pragma once

#include <array>
#include <cstdint>

#include "TwoTap.h"

namespace qmh::kernels::twotap {

// ---- Samples -----------------------------------------------------------------------------

inline uint32_t le32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// Sample i of a row in 2vuy order ('v210': three 10-bit samples a word), or byte i of RGB32.
template <Layout L>
inline int sample(const uint8_t* row, int i) {
    if constexpr (L == Layout::kYuv10) {
        return int(le32(row + 4 * (i / 3)) >> (10 * (i % 3))) & 0x3FF;
    } else {
        return row[i];
    }
}

// A sample index outside the row of w pixels, moved by the edge rule of its plane.
constexpr int resolve(const Spec& s, int i, int w) {
    if (s.source == Layout::kRgb32) {
        int p = i >> 2;
        const int ch = i & 3;
        if (p < 0) {
            p = 0;
        } else if (p >= w) {
            p = s.rightLuma == RightEdge::kMirror ? w - 2 : w - 1;
        }
        return 4 * p + ch;
    }
    if (i & 1) {
        int k = (i - 1) >> 1;
        if (k < 0) {
            k = s.leftLumaMirror ? 1 : 0;
        } else if (k >= w) {
            k = s.rightLuma == RightEdge::kMirror ? w - 2
                : s.rightLuma == RightEdge::kLast ? w - 1
                                                  : k;
        }
        return 2 * k + 1;
    }
    int c = i >> 2;
    const int half = w / 2;
    if (c < 0) {
        c = 0;
    } else if (c >= half) {
        c = s.rightChroma == RightEdge::kMirror ? half - 2
            : s.rightChroma == RightEdge::kLast ? half - 1
                                                : c;
    }
    return 4 * c + (i & 2);
}

// The last shift of the Q15 form never gives less than 0 (a right tap of 1 and a left tap of 0
// would floor to -1 there).
inline int q15(int vl, int vr, int hl, int shift) {
    const int t = (vr >> 1) + ((vl - vr) * hl >> 16);
    const int out = t >> shift;
    return out < 0 ? 0 : out;
}

// Where an output line comes from: the source row(s) and the vertical weights.
struct Rows {
    const uint8_t* upper;
    const uint8_t* lower;
    int upperWeight;
    int lowerWeight;
};

template <const Spec& S>
struct LineReference {
    static constexpr BlockTaps kTaps = makeBlockTaps(S);
    static constexpr bool kVertical = S.sourceHeight != 0;

    // Output sample o of the line, by the rules, with taps at sample indices l and r.
    static int compute(const Rows& rows, int l, int r, int weight) {
        if constexpr (kVertical) {
            const int vl = rows.upperWeight * sample<S.source>(rows.upper, l) +
                           rows.lowerWeight * sample<S.source>(rows.lower, l);
            const int vr = rows.upperWeight * sample<S.source>(rows.upper, r) +
                           rows.lowerWeight * sample<S.source>(rows.lower, r);
            if constexpr (S.horizontalD == 0) {
                return q15(vl, vr, weight, S.shift);
            } else {
                return ((S.horizontalD - weight) * vl + weight * vr) / 256;
            }
        } else {
            const int a = sample<S.source>(rows.upper, l), b = sample<S.source>(rows.upper, r);
            return ((S.horizontalD - weight) * a + weight * b) / S.horizontalD;
        }
    }

    static void computeScalar(const Rows& rows, int w, int first, int count, uint16_t* out) {
        for (int o = first; o < first + count; ++o) {
            const int b = o / kTaps.samples, off = o % kTaps.samples;
            const int base = b * kTaps.sourceSamples;
            int l = base + kTaps.left[size_t(off)], r = base + kTaps.right[size_t(off)];
            const int n = w * samplesPerPixel(S.source);
            if (l < 0 || l >= n) {
                l = resolve(S, l, w);
            }
            if (r < 0 || r >= n) {
                r = resolve(S, r, w);
            }
            out[o - first] = uint16_t(compute(rows, l, r, kTaps.weight[size_t(off)]));
        }
    }

    // Writes `count` output samples (a multiple of 24 for 'v210') from sample `first` on.
    static void emit(const uint16_t* samples, int first, int count, uint8_t* line) {
        if constexpr (S.destination == Layout::kYuv10) {
            for (int i = 0; i < count; i += 3) {
                const uint32_t word = uint32_t(samples[i]) | uint32_t(samples[i + 1]) << 10 |
                                      uint32_t(samples[i + 2]) << 20;
                __builtin_memcpy(line + (first + i) / 3 * 4, &word, 4);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                line[first + i] = uint8_t(samples[i]);
            }
        }
    }
};

// The taps of every output sample of a whole cross-converted line, edges resolved.
template <const Spec& S>
struct RowTaps {
    static constexpr int kSourceSamples = S.sourceWidth * samplesPerPixel(S.source);
    static constexpr int kSamples = 1920 * samplesPerPixel(S.source);
    alignas(16) std::array<uint16_t, kSamples> left{};
    alignas(16) std::array<uint16_t, kSamples> right{};
    alignas(16) std::array<int16_t, kSamples> weight{};
};

template <const Spec& S>
constexpr RowTaps<S> makeRowTaps() {
    constexpr BlockTaps kTaps = makeBlockTaps(S);
    RowTaps<S> t;
    for (int o = 0; o < RowTaps<S>::kSamples; ++o) {
        const int b = o / kTaps.samples, off = o % kTaps.samples;
        const int base = b * kTaps.sourceSamples;
        int l = base + kTaps.left[size_t(off)], r = base + kTaps.right[size_t(off)];
        const int n = RowTaps<S>::kSourceSamples;
        l = l < 0 || l >= n ? resolve(S, l, S.sourceWidth) : l;
        r = r < 0 || r >= n ? resolve(S, r, S.sourceWidth) : r;
        t.left[size_t(o)] = uint16_t(l);
        t.right[size_t(o)] = uint16_t(r);
        t.weight[size_t(o)] = kTaps.weight[size_t(off)];
    }
    return t;
}

// A cross-converted 'v210' row's vertical sums, sample by sample.
template <const Spec& S>
inline void sumV210Reference(const Rows& rows, int n, uint16_t* v) {
    for (int w = 0; w < n / 3; ++w) {
        const uint32_t a = le32(rows.upper + 4 * w), b = le32(rows.lower + 4 * w);
        for (int f = 0; f < 3; ++f) {
            v[3 * w + f] = uint16_t(rows.upperWeight * int(a >> (10 * f) & 0x3FF) +
                                    rows.lowerWeight * int(b >> (10 * f) & 0x3FF));
        }
    }
    for (int i = n / 3 * 3; i < n; ++i) {
        v[i] = uint16_t(rows.upperWeight * sample<S.source>(rows.upper, i) +
                        rows.lowerWeight * sample<S.source>(rows.lower, i));
    }
}

// 24 samples as eight 'v210' words at out.
inline void packV210Reference(const uint16_t* s, uint8_t* out) {
    for (int i = 0; i < 24; i += 3) {
        const uint32_t word = uint32_t(s[i]) | uint32_t(s[i + 1]) << 10 | uint32_t(s[i + 2]) << 20;
        __builtin_memcpy(out + i / 3 * 4, &word, 4);
    }
}

// Stretched 'BGRA' pixels into '2vuy', each pair's chroma from its rounded average.
struct PairConversionReference {
    static int luma(const uint8_t* p) {
        return (5997 * p[2] + 20120 * p[1] + 2032 * p[0] + 540672) >> 15;
    }

    // `pairs` pairs of pixels from s into d; d may be s (each pair is read before it is written).
    static void reference(const uint8_t* s, uint8_t* d, int pairs, int begin = 0) {
        for (int k = begin; k < pairs; ++k) {
            const uint8_t* p = s + 8 * k;
            int c[3];
            for (int i = 0; i < 3; ++i) {
                c[i] = (p[i] + p[4 + i] + 1) >> 1;
            }
            const int y0 = luma(p), y1 = luma(p + 4);
            d[4 * k] = uint8_t((-3310 * c[2] - 11076 * c[1] + 14385 * c[0] + 4210688) >> 15);
            d[4 * k + 1] = uint8_t(y0);
            d[4 * k + 2] = uint8_t((14385 * c[2] - 13074 * c[1] - 1311 * c[0] + 4210688) >> 15);
            d[4 * k + 3] = uint8_t(y1);
        }
    }
};

}  // namespace qmh::kernels::twotap
