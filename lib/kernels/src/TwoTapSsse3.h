// SSSE3 form of the two-tap family: each side's taps gathered with byte shuffles of a window
// of samples, 'v210' rows unpacked and packed with them.
#pragma once

#include <tmmintrin.h>

#include "TwoTapSse2.h"

namespace qmh::kernels::twotap {

// An upsampler's eight output samples from one 16-byte window of source bytes: the byte
// shuffles that put each side's taps into 16-bit lanes, and the right taps' weights.
struct ByteShuffle {
    alignas(16) std::array<std::array<uint8_t, 16>, 2> mask{};  // left, right
    alignas(16) std::array<int16_t, 8> weight{};
    int base = 0;  // the window's first byte, from the block's first
};
struct BlockShuffles {
    std::array<ByteShuffle, kMaxBlockSamples / 8> group{};
    bool fits = true;  // every group's taps within its window
};

constexpr BlockShuffles makeBlockShuffles(const Spec& s) {
    const BlockTaps taps = makeBlockTaps(s);
    BlockShuffles b;
    for (int g = 0; g < taps.samples / 8; ++g) {
        ByteShuffle& out = b.group[size_t(g)];
        int lo = 1 << 30, hi = -(1 << 30);
        for (int t = 8 * g; t < 8 * g + 8; ++t) {
            lo = taps.left[size_t(t)] < lo ? taps.left[size_t(t)] : lo;
            hi = taps.right[size_t(t)] > hi ? taps.right[size_t(t)] : hi;
        }
        out.base = lo;
        b.fits = b.fits && hi - lo < 16 && taps.samples % 16 == 0;
        for (int t = 0; t < 8; ++t) {
            out.mask[0][size_t(2 * t)] = uint8_t(taps.left[size_t(8 * g + t)] - lo);
            out.mask[1][size_t(2 * t)] = uint8_t(taps.right[size_t(8 * g + t)] - lo);
            out.mask[0][size_t(2 * t + 1)] = out.mask[1][size_t(2 * t + 1)] = 0x80;
            out.weight[size_t(t)] = taps.weight[size_t(8 * g + t)];
        }
    }
    return b;
}

// Where the taps of eight output samples lie: a window of sixteen 16-bit values from `base`,
// and for each side the byte shuffles that take them from the window's two halves (0x80: a
// lane the other half fills).
struct Gather {
    alignas(16) std::array<std::array<uint8_t, 16>, 4> mask{};  // left low, left high, right ...
    int base = 0;
};

// The gather of the taps at left[0..7] and right[0..7]; `fits` turns false where they span
// more than the window.
template <typename Index>
constexpr Gather gatherOf(const Index* left, const Index* right, bool& fits) {
    Gather out;
    int lo = 1 << 30, hi = -(1 << 30);
    for (int t = 0; t < 8; ++t) {
        for (const int i : {int(left[t]), int(right[t])}) {
            lo = i < lo ? i : lo;
            hi = i > hi ? i : hi;
        }
    }
    out.base = lo;
    fits = fits && hi - lo < 16;
    for (int side = 0; side < 2; ++side) {
        for (int t = 0; t < 8; ++t) {
            const int i = (side == 0 ? int(left[t]) : int(right[t])) - lo;
            for (int half = 0; half < 2; ++half) {
                const bool here = (i >= 8) == (half == 1);
                auto& m = out.mask[size_t(2 * side + half)];
                m[size_t(2 * t)] = here ? uint8_t(2 * (i % 8)) : 0x80;
                m[size_t(2 * t + 1)] = here ? uint8_t(2 * (i % 8) + 1) : 0x80;
            }
        }
    }
    return out;
}

// Both sides' taps of eight samples from the window at v + g.base.
[[gnu::target("ssse3"), gnu::always_inline]] inline void gatherTaps(const uint16_t* v,
                                                                    const Gather& g, __m128i& vl,
                                                                    __m128i& vr) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + g.base));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + g.base + 8));
    const auto mask = [&g](int i) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(g.mask[size_t(i)].data()));
    };
    vl = _mm_or_si128(_mm_shuffle_epi8(low, mask(0)), _mm_shuffle_epi8(high, mask(1)));
    vr = _mm_or_si128(_mm_shuffle_epi8(low, mask(2)), _mm_shuffle_epi8(high, mask(3)));
}

// Four 'v210' words (twelve samples) from p into v, in sample order.
[[gnu::target("ssse3"), gnu::always_inline]] inline void unpackFour(__m128i f0, __m128i f1,
                                                                    __m128i f2, uint16_t* v) {
    // Lanes of packs(f0, f1) are f0 of words 0-3 then f1; of packs(f2, f2) f2 twice.
    const __m128i first01 = _mm_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13);
    const __m128i first2 =
        _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
    const __m128i last01 =
        _mm_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i last2 = _mm_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i f01 = _mm_packs_epi32(f0, f1);
    const __m128i f22 = _mm_packs_epi32(f2, f2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v),
                     _mm_or_si128(_mm_shuffle_epi8(f01, first01), _mm_shuffle_epi8(f22, first2)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + 8),
                     _mm_or_si128(_mm_shuffle_epi8(f01, last01), _mm_shuffle_epi8(f22, last2)));
}

// The byte shuffles that pack 24 samples (three vectors) into eight 'v210' words: for words
// 4h to 4h + 3, from vectors h and h + 1, the first two samples of each word as a 16-bit pair
// and the third in the low half of a 32-bit lane.
struct V210Packing {
    alignas(16) std::array<std::array<std::array<uint8_t, 16>, 2>, 2> pair{};   // half, vector
    alignas(16) std::array<std::array<std::array<uint8_t, 16>, 2>, 2> third{};  // half, vector
};
constexpr V210Packing makeV210Packing() {
    V210Packing p;
    for (int h = 0; h < 2; ++h) {
        for (int v = 0; v < 2; ++v) {
            for (int b = 0; b < 16; ++b) {
                const int j = b / 4;
                const int pairSample = 12 * h + 3 * j + (b % 4) / 2;
                const int thirdSample = 12 * h + 3 * j + 2;
                const auto pick = [&](int sample, bool want) {
                    return want && sample / 8 == h + v ? uint8_t(2 * (sample % 8) + b % 2)
                                                       : uint8_t(0x80);
                };
                p.pair[size_t(h)][size_t(v)][size_t(b)] = pick(pairSample, true);
                p.third[size_t(h)][size_t(v)][size_t(b)] = pick(thirdSample, b % 4 < 2);
            }
        }
    }
    return p;
}
inline constexpr V210Packing kV210Packing = makeV210Packing();

// s[0..2] (24 samples, each below 1024) as eight 'v210' words at out.
[[gnu::target("ssse3")]] inline void packV210(const __m128i* s, uint8_t* out) {
    const __m128i place = _mm_set1_epi32(1024 << 16 | 1);  // s0 + 1024 s1
    for (int h = 0; h < 2; ++h) {
        const auto& pm = kV210Packing.pair[size_t(h)];
        const auto& tm = kV210Packing.third[size_t(h)];
        const __m128i pair = _mm_or_si128(
            _mm_shuffle_epi8(s[h], _mm_load_si128(reinterpret_cast<const __m128i*>(pm[0].data()))),
            _mm_shuffle_epi8(s[h + 1],
                             _mm_load_si128(reinterpret_cast<const __m128i*>(pm[1].data()))));
        const __m128i third = _mm_or_si128(
            _mm_shuffle_epi8(s[h], _mm_load_si128(reinterpret_cast<const __m128i*>(tm[0].data()))),
            _mm_shuffle_epi8(s[h + 1],
                             _mm_load_si128(reinterpret_cast<const __m128i*>(tm[1].data()))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * h),
                         _mm_or_si128(_mm_madd_epi16(pair, place), _mm_slli_epi32(third, 20)));
    }
}

// An upsampler's block of 'v210' samples: the gathers of each eight output samples, from the
// block's first sample.
struct BlockGathers {
    std::array<Gather, kMaxBlockSamples / 8> group{};
    bool fits = true;
};
constexpr BlockGathers makeBlockGathers(const Spec& s) {
    const BlockTaps taps = makeBlockTaps(s);
    BlockGathers b;
    for (int g = 0; g < taps.samples / 8; ++g) {
        b.group[size_t(g)] = gatherOf(taps.left.data() + 8 * g, taps.right.data() + 8 * g, b.fits);
    }
    return b;
}

template <const Spec& S>
struct Gathers {
    static constexpr int kGroups = RowTaps<S>::kSamples / 8;
    std::array<Gather, kGroups> group{};
    bool fits = true;  // every group's taps within sixteen sums of its base
};

template <const Spec& S>
constexpr Gathers<S> makeGathers(const RowTaps<S>& taps) {
    Gathers<S> g;
    for (int k = 0; k < Gathers<S>::kGroups; ++k) {
        g.group[size_t(k)] = gatherOf(taps.left.data() + 8 * k, taps.right.data() + 8 * k, g.fits);
    }
    return g;
}

// The taps, gathers and sizes of a whole cross-converted line.
template <const Spec& S>
struct CrossTables {
    static constexpr RowTaps<S> kTaps = makeRowTaps<S>();
    static constexpr Gathers<S> kGathers = makeGathers<S>(kTaps);
    static_assert(kGathers.fits);
    static constexpr int kN = RowTaps<S>::kSourceSamples;
    static constexpr int kOut = RowTaps<S>::kSamples;
    // 'v210' rows are summed four words (twelve samples) at a time; the windows read sixteen.
    static constexpr int kSums = (kN + 11) / 12 * 12 + 16;

    // Both taps of the eight output samples from o on.
    [[gnu::target("ssse3")]] static inline void shuffle(const uint16_t* v, int o, __m128i& vl,
                                                        __m128i& vr) {
        gatherTaps(v, kGathers.group[size_t(o / 8)], vl, vr);
    }
};

template <const Spec& S>
struct LineSsse3 {
    using Ref = LineReference<S>;
    static constexpr const BlockTaps& kTaps = Ref::kTaps;
    static constexpr bool kVertical = Ref::kVertical;

    // 8-bit rows stretched by byte shuffles (SSSE3).
    static constexpr bool kByteShuffle = !kVertical && S.source != Layout::kYuv10;
    static constexpr BlockShuffles kShuffles = makeBlockShuffles(S);
    static_assert(!kByteShuffle || kShuffles.fits);

    // Blocks [first, end) of a row: every tap lies inside the row. Sixteen output bytes a step,
    // a + ((b - a) * wR >> log2 D) in 16-bit lanes.
    [[gnu::target("ssse3"), gnu::always_inline]] static inline __m128i lanes(const uint8_t* block,
                                                                             int g) {
        constexpr int kShift = S.horizontalD == 128 ? 7 : 5;
        const ByteShuffle& sh = kShuffles.group[size_t(g)];
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + sh.base));
        const __m128i a = _mm_shuffle_epi8(
            window, _mm_load_si128(reinterpret_cast<const __m128i*>(sh.mask[0].data())));
        const __m128i b = _mm_shuffle_epi8(
            window, _mm_load_si128(reinterpret_cast<const __m128i*>(sh.mask[1].data())));
        const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(sh.weight.data()));
        return _mm_add_epi16(a, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, a), w), kShift));
    }

    [[gnu::target("ssse3")]] static void interiorSsse3(const uint8_t* row, int first, int end,
                                                       uint8_t* line) {
        for (int k = first; k < end; ++k) {
            const uint8_t* block = row + k * kTaps.sourceSamples;
            uint8_t* out = line + k * kTaps.samples;
            for (int g = 0; g < kTaps.samples / 8; g += 2) {
                // Rows of a width of no whole blocks are not 16-byte aligned.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g),
                                 _mm_packus_epi16(lanes(block, g), lanes(block, g + 1)));
            }
        }
    }

    // 'v210' rows unpacked a run of blocks at a time, then stretched like the 8-bit ones
    // (SSSE3).
    static constexpr bool kWordShuffle = !kVertical && S.source == Layout::kYuv10;
    static constexpr BlockGathers kWordGathers = makeBlockGathers(S);
    static_assert(!kWordShuffle || (kWordGathers.fits && kTaps.sourceSamples % 12 == 0));

    [[gnu::target("ssse3")]] static void interiorV210Ssse3(const uint8_t* row, int first, int end,
                                                           uint8_t* line) {
        constexpr int kBlockWords = kTaps.sourceSamples / 3;
        constexpr int kRun = 16;    // blocks unpacked at a time
        constexpr int kMargin = 4;  // words unpacked either side of them, for the edge taps
        alignas(16) uint16_t v[(kRun * kBlockWords + 2 * kMargin) * 3 + 16] = {};
        const __m128i field = _mm_set1_epi32(0x3FF);
        for (int k0 = first; k0 < end; k0 += kRun) {
            const int k1 = k0 + kRun < end ? k0 + kRun : end;
            const int w0 = k0 * kBlockWords - kMargin, w1 = k1 * kBlockWords + kMargin;
            for (int w = w0; w < w1; w += 4) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * w));
                unpackFour(_mm_and_si128(a, field), _mm_and_si128(_mm_srli_epi32(a, 10), field),
                           _mm_and_si128(_mm_srli_epi32(a, 20), field), v + 3 * (w - w0));
            }
            for (int k = k0; k < k1; ++k) {
                const uint16_t* block = v + 3 * (k * kBlockWords - w0);
                __m128i lanes[kMaxBlockSamples / 8];
                for (int g = 0; g < kTaps.samples / 8; ++g) {
                    __m128i a, b;
                    gatherTaps(block, kWordGathers.group[size_t(g)], a, b);
                    const __m128i w = _mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(kTaps.weight.data() + 8 * g));
                    // (b - a) * wR stays within 1023 * 32: 16-bit lanes.
                    lanes[g] = _mm_add_epi16(
                        a, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, a), w), 5));
                }
                for (int g = 0; g < kTaps.samples / 8; g += 3) {
                    packV210(lanes + g, line + (k * kTaps.samples + 8 * g) / 3 * 4);
                }
            }
        }
    }
};

// Four 'v210' words of both rows of a cross-converted line at a time: each 10-bit field
// weighted in 32-bit lanes.
[[gnu::target("ssse3")]] inline void sumV210(const Rows& rows, int n, uint16_t* v) {
    const __m128i wu = _mm_set1_epi32(rows.upperWeight);
    const __m128i wl = _mm_set1_epi32(rows.lowerWeight);
    const __m128i field = _mm_set1_epi32(0x3FF);
    for (int w = 0; w < n / 3; w += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.upper + 4 * w));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.lower + 4 * w));
        __m128i f[3];
        for (int k = 0; k < 3; ++k) {
            const __m128i fa = _mm_and_si128(_mm_srli_epi32(a, 10 * k), field);
            const __m128i fb = _mm_and_si128(_mm_srli_epi32(b, 10 * k), field);
            // 1023 * 32 fits the low 16 bits; madd of (x, 0) pairs is a 32-bit product.
            f[k] = _mm_add_epi32(_mm_madd_epi16(fa, wu), _mm_madd_epi16(fb, wl));
        }
        unpackFour(f[0], f[1], f[2], v + 3 * w);
    }
}

}  // namespace qmh::kernels::twotap
