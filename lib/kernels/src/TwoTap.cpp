// The two-tap family: one scalar routine per output sample (the reference), an SSE2 form that
// gathers the taps of eight samples into 16-bit lanes and interpolates them at once, an
// SSSE3 form that gathers them with byte shuffles of a window of samples (taken where the
// processor has SSSE3), and for the cross-converters of 8-bit sources an AVX2 form that does
// two such gathers at once (taken where it has AVX2). All read the taps the block tables
// name; the edges of an upsampled row go through the scalar routine.
#include "TwoTap.h"

#include "FormatConversion.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <span>

#include "kernels/KernelTable.h"

namespace qmh::kernels::twotap {
namespace {

// ---- Descriptions ----------------------------------------------------------------------

constexpr Spec Cross(Layout src, Layout dst, int w, int h, int horizontalD, int verticalD,
                     int shift, RightEdge luma, RightEdge chroma) {
    const int out = w == 1280 ? 6 : w == 960 ? 4 : w == 640 ? 6 : 8;
    return {src,   dst,   out * w / 1920, out,    horizontalD,  w, h, verticalD,
            shift, false, luma,           chroma, Convert::None};
}
constexpr Spec Stretch(Layout l, int in, int out, int d, bool leftMirror, RightEdge right) {
    return {l,
            l,
            in,
            out,
            d,
            0,
            0,
            0,
            0,
            leftMirror,
            right,
            right == RightEdge::Mirror ? RightEdge::Last : right,
            Convert::None};
}
// 'BGRA' rows into '2vuy'; the stretch is the RGB32 one or the '2vuy' one of the same ratio.
constexpr Spec ToYuv(Convert c, int in, int out) {
    Spec s = c == Convert::StretchThenConvert
                 ? Stretch(Layout::Rgb32, in, out, 128, false, RightEdge::Mirror)
                 : Stretch(Layout::Rgb32, in, out, 128, true, RightEdge::Last);
    s.destination = Layout::Yuv8;
    s.convert = c;
    return s;
}

constexpr Spec kCross1280_2vuy =
    Cross(Layout::Yuv8, Layout::Yuv8, 1280, 720, 16, 16, 0, RightEdge::Mirror, RightEdge::Mirror);
constexpr Spec kCross960_2vuy =
    Cross(Layout::Yuv8, Layout::Yuv8, 960, 720, 16, 16, 0, RightEdge::Mirror, RightEdge::Mirror);
constexpr Spec kCross640_2vuy =
    Cross(Layout::Yuv8, Layout::Yuv8, 640, 360, 16, 16, 0, RightEdge::Mirror, RightEdge::Last);
constexpr Spec kCross480_2vuy =
    Cross(Layout::Yuv8, Layout::Yuv8, 480, 360, 16, 16, 0, RightEdge::Mirror, RightEdge::Last);
constexpr Spec kCross1280_v210 =
    Cross(Layout::Yuv10, Layout::Yuv10, 1280, 720, 0, 32, 4, RightEdge::Last, RightEdge::Last);
constexpr Spec kCross1280_v210_2vuy =
    Cross(Layout::Yuv10, Layout::Yuv8, 1280, 720, 0, 32, 6, RightEdge::Last, RightEdge::Last);
constexpr Spec kCross1280_RGB32 =
    Cross(Layout::Rgb32, Layout::Rgb32, 1280, 720, 0, 128, 6, RightEdge::Mirror, RightEdge::Mirror);

constexpr Spec kStretch2vuy_1_2 = Stretch(Layout::Yuv8, 8, 16, 128, true, RightEdge::Last);
constexpr Spec kStretch2vuy_1_3 = Stretch(Layout::Yuv8, 8, 24, 128, true, RightEdge::Last);
constexpr Spec kStretch2vuy_2_3 = Stretch(Layout::Yuv8, 16, 24, 128, true, RightEdge::Last);
constexpr Spec kStretch2vuy_3_4 = Stretch(Layout::Yuv8, 12, 16, 128, true, RightEdge::Last);
constexpr Spec kStretch2vuy_3_8 = Stretch(Layout::Yuv8, 6, 16, 128, true, RightEdge::Last);
constexpr Spec kStretchV210_1_2 = Stretch(Layout::Yuv10, 6, 12, 32, false, RightEdge::Last);
constexpr Spec kStretchV210_3_4 = Stretch(Layout::Yuv10, 18, 24, 32, false, RightEdge::Beyond);
constexpr Spec kStretchRGB32_2_3 = Stretch(Layout::Rgb32, 8, 12, 128, false, RightEdge::Mirror);
constexpr Spec kStretchRGB32_3_4 = Stretch(Layout::Rgb32, 12, 16, 128, false, RightEdge::Mirror);
constexpr Spec kStretchBgraTo2vuy_2_3 = ToYuv(Convert::StretchThenConvert, 8, 12);
constexpr Spec kStretchBgraToHd2vuy_3_4 = ToYuv(Convert::ConvertThenStretch, 12, 16);

// ---- The printed phase tables, checked against the ratio --------------------------------

// Phase p of a plane: left tap relative to the block's first source sample, left and right
// weights (or the Q15 left weight in `left` and -1 in `right`).
struct Printed {
    int tap;
    int left;
    int right;
};

template <size_t N>
constexpr bool Matches(const Spec& s, bool chroma, const Printed (&phases)[N]) {
    for (size_t p = 0; p < N; ++p) {
        const PlaneTap t = chroma ? ChromaTap(s, int(p)) : LumaTap(s, int(p));
        if (t.left != phases[p].tap) {
            return false;
        }
        const bool q15 = s.horizontalD == 0;
        if (q15 ? t.weight != phases[p].left
                : (t.weight != phases[p].right || s.horizontalD - t.weight != phases[p].left)) {
            return false;
        }
    }
    return true;
}

static_assert(Matches(kCross1280_2vuy, false, {{-1, 3, 13}, {0, 8, 8}, {1, 13, 3}}));
static_assert(Matches(kCross1280_2vuy, true, {{-1, 1, 15}, {0, 7, 9}, {1, 12, 4}}));
static_assert(Matches(kCross1280_v210, false, {{-1, 5461, -1}, {0, 16384, -1}, {1, 27307, -1}}));
static_assert(Matches(kCross1280_v210, true, {{-1, 2731, -1}, {0, 13653, -1}, {1, 24576, -1}}));
static_assert(Matches(kCross960_2vuy, false, {{-1, 4, 12}, {0, 12, 4}}));
static_assert(Matches(kCross960_2vuy, true, {{-1, 2, 14}, {0, 10, 6}}));
static_assert(Matches(kCross640_2vuy, false, {{-1, 5, 11}, {0, 16, 0}, {0, 11, 5}}));
static_assert(Matches(kCross640_2vuy, true, {{-1, 3, 13}, {0, 13, 3}, {0, 8, 8}}));
static_assert(Matches(kCross480_2vuy, false, {{-1, 6, 10}, {-1, 2, 14}, {0, 14, 2}, {0, 10, 6}}));
static_assert(Matches(kCross480_2vuy, true, {{-1, 3, 13}, {0, 15, 1}, {0, 11, 5}, {0, 7, 9}}));

static_assert(Matches(kStretch2vuy_1_2, false, {{-1, 32, 96}, {0, 96, 32}}));
static_assert(Matches(kStretch2vuy_1_2, true, {{-1, 16, 112}, {0, 80, 48}}));
static_assert(Matches(kStretchV210_1_2, false, {{-1, 8, 24}, {0, 24, 8}}));
static_assert(Matches(kStretchV210_1_2, true, {{-1, 4, 28}, {0, 20, 12}}));
static_assert(Matches(kStretch2vuy_1_3, false, {{-1, 43, 85}, {0, 128, 0}, {0, 85, 43}}));
static_assert(Matches(kStretch2vuy_1_3, true, {{-1, 21, 107}, {0, 107, 21}, {0, 64, 64}}));
static_assert(Matches(kStretch2vuy_2_3, false, {{-1, 21, 107}, {0, 64, 64}, {1, 107, 21}}));
static_assert(Matches(kStretchRGB32_2_3, false, {{-1, 21, 107}, {0, 64, 64}, {1, 107, 21}}));
static_assert(Matches(kStretch2vuy_2_3, true, {{-1, 11, 117}, {0, 53, 75}, {1, 96, 32}}));
static_assert(Matches(kStretch2vuy_3_4, false,
                      {{-1, 16, 112}, {0, 48, 80}, {1, 80, 48}, {2, 112, 16}}));
static_assert(Matches(kStretchRGB32_3_4, false,
                      {{-1, 16, 112}, {0, 48, 80}, {1, 80, 48}, {2, 112, 16}}));
static_assert(Matches(kStretch2vuy_3_4, true,
                      {{-1, 8, 120}, {0, 40, 88}, {1, 72, 56}, {2, 104, 24}}));
static_assert(Matches(kStretchV210_3_4, false,
                      {{-1, 4, 28}, {0, 12, 20}, {1, 20, 12}, {2, 28, 4}}));
static_assert(Matches(kStretchV210_3_4, true, {{-1, 2, 30}, {0, 10, 22}, {1, 18, 14}, {2, 26, 6}}));
static_assert(Matches(kStretch2vuy_3_8, false,
                      {{-1, 40, 88},
                       {0, 120, 8},
                       {0, 72, 56},
                       {0, 24, 104},
                       {1, 104, 24},
                       {1, 56, 72},
                       {1, 8, 120},
                       {2, 88, 40}}));
static_assert(Matches(kStretch2vuy_3_8, true,
                      {{-1, 20, 108},
                       {0, 100, 28},
                       {0, 52, 76},
                       {0, 4, 124},
                       {1, 84, 44},
                       {1, 36, 92},
                       {2, 116, 12},
                       {2, 68, 60}}));

// Vertical phases: 720 rows (rows 2q-1.., weights /16, /32, /128) and 360 rows.
constexpr bool VerticalMatches() {
    const int w16[3] = {13, 8, 3}, w32[3] = {27, 16, 5}, w128[3] = {107, 64, 21};
    const int w360[3] = {11, 0, 5};
    for (int j = 3; j < 1077; ++j) {
        const int q = j / 3, p = j % 3;
        const LineTaps a = LineTapsOf(kCross1280_2vuy, j);
        const LineTaps b = LineTapsOf(kCross1280_v210, j);
        const LineTaps c = LineTapsOf(kCross1280_RGB32, j);
        const LineTaps d = LineTapsOf(kCross640_2vuy, j);
        if (a.upper != 2 * q - 1 + p || a.lowerWeight != w16[p] || b.lowerWeight != w32[p] ||
            c.lowerWeight != w128[p] || d.lowerWeight != w360[p] ||
            d.upper != q - (p == 0 ? 1 : 0)) {
            return false;
        }
    }
    const LineTaps first = LineTapsOf(kCross1280_2vuy, 0), last = LineTapsOf(kCross1280_2vuy, 1079);
    const LineTaps l1078 = LineTapsOf(kCross480_2vuy, 1078),
                   l1079 = LineTapsOf(kCross480_2vuy, 1079);
    return first.upper == 0 && first.lower == 0 && last.upper == 719 && last.lower == 719 &&
           l1078.upper == 359 && l1078.lower == 359 && l1079.upper == 359 && l1079.lower == 359;
}
static_assert(VerticalMatches());

// ---- Samples -----------------------------------------------------------------------------

inline uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// Sample i of a row in 2vuy order ('v210': three 10-bit samples a word), or byte i of RGB32.
template <Layout L>
inline int Sample(const uint8_t* row, int i) {
    if constexpr (L == Layout::Yuv10) {
        return int(Le32(row + 4 * (i / 3)) >> (10 * (i % 3))) & 0x3FF;
    } else {
        return row[i];
    }
}

// A sample index outside the row of w pixels, moved by the edge rule of its plane.
constexpr int Resolve(const Spec& s, int i, int w) {
    if (s.source == Layout::Rgb32) {
        int p = i >> 2;
        const int ch = i & 3;
        if (p < 0) {
            p = 0;
        } else if (p >= w) {
            p = s.rightLuma == RightEdge::Mirror ? w - 2 : w - 1;
        }
        return 4 * p + ch;
    }
    if (i & 1) {
        int k = (i - 1) >> 1;
        if (k < 0) {
            k = s.leftLumaMirror ? 1 : 0;
        } else if (k >= w) {
            k = s.rightLuma == RightEdge::Mirror ? w - 2
                : s.rightLuma == RightEdge::Last ? w - 1
                                                 : k;
        }
        return 2 * k + 1;
    }
    int c = i >> 2;
    const int half = w / 2;
    if (c < 0) {
        c = 0;
    } else if (c >= half) {
        c = s.rightChroma == RightEdge::Mirror ? half - 2
            : s.rightChroma == RightEdge::Last ? half - 1
                                               : c;
    }
    return 4 * c + (i & 2);
}

// The last shift of the Q15 form never gives less than 0 (a right tap of 1 and a left tap of 0
// would floor to -1 there).
inline int Q15(int vl, int vr, int hl, int shift) {
    const int t = (vr >> 1) + ((vl - vr) * hl >> 16);
    const int out = t >> shift;
    return out < 0 ? 0 : out;
}

// The two taps' vertical sums of eight samples interpolated horizontally.
template <const Spec& S>
inline __m128i InterpolateSums(__m128i vl, __m128i vr, __m128i weight) {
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

// The vector path a call takes: none (the scalar reference), SSE2, SSE2 with the SSSE3
// byte shuffle, or (cross-converters of 8-bit sources) AVX2.
enum class Isa { Scalar, Sse2, Ssse3, Avx2 };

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

constexpr BlockShuffles MakeBlockShuffles(const Spec& s) {
    const BlockTaps taps = MakeBlockTaps(s);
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
constexpr Gather GatherOf(const Index* left, const Index* right, bool& fits) {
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
[[gnu::target("ssse3"), gnu::always_inline]] inline void GatherTaps(const uint16_t* v,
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
[[gnu::target("ssse3"), gnu::always_inline]] inline void UnpackFour(__m128i f0, __m128i f1,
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
constexpr V210Packing MakeV210Packing() {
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
inline constexpr V210Packing kV210Packing = MakeV210Packing();

// s[0..2] (24 samples, each below 1024) as eight 'v210' words at out.
[[gnu::target("ssse3")]] inline void PackV210(const __m128i* s, uint8_t* out) {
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
constexpr BlockGathers MakeBlockGathers(const Spec& s) {
    const BlockTaps taps = MakeBlockTaps(s);
    BlockGathers b;
    for (int g = 0; g < taps.samples / 8; ++g) {
        b.group[size_t(g)] = GatherOf(taps.left.data() + 8 * g, taps.right.data() + 8 * g, b.fits);
    }
    return b;
}

// ---- One output line ----------------------------------------------------------------------

// Where an output line comes from: the source row(s) and the vertical weights.
struct Rows {
    const uint8_t* upper;
    const uint8_t* lower;
    int upperWeight;
    int lowerWeight;
};

template <const Spec& S>
struct Line {
    static constexpr BlockTaps kTaps = MakeBlockTaps(S);
    static constexpr bool kVertical = S.sourceHeight != 0;

    // Output sample o of the line, by the rules, with taps at sample indices l and r.
    static int Compute(const Rows& rows, int l, int r, int weight) {
        if constexpr (kVertical) {
            const int vl = rows.upperWeight * Sample<S.source>(rows.upper, l) +
                           rows.lowerWeight * Sample<S.source>(rows.lower, l);
            const int vr = rows.upperWeight * Sample<S.source>(rows.upper, r) +
                           rows.lowerWeight * Sample<S.source>(rows.lower, r);
            if constexpr (S.horizontalD == 0) {
                return Q15(vl, vr, weight, S.shift);
            } else {
                return ((S.horizontalD - weight) * vl + weight * vr) / 256;
            }
        } else {
            const int a = Sample<S.source>(rows.upper, l), b = Sample<S.source>(rows.upper, r);
            return ((S.horizontalD - weight) * a + weight * b) / S.horizontalD;
        }
    }

    static void ComputeScalar(const Rows& rows, int w, int first, int count, uint16_t* out) {
        for (int o = first; o < first + count; ++o) {
            const int b = o / kTaps.samples, off = o % kTaps.samples;
            const int base = b * kTaps.sourceSamples;
            int l = base + kTaps.left[size_t(off)], r = base + kTaps.right[size_t(off)];
            const int n = w * SamplesPerPixel(S.source);
            if (l < 0 || l >= n) {
                l = Resolve(S, l, w);
            }
            if (r < 0 || r >= n) {
                r = Resolve(S, r, w);
            }
            out[o - first] = uint16_t(Compute(rows, l, r, kTaps.weight[size_t(off)]));
        }
    }

    // Eight interior samples from o on: taps gathered into lanes, interpolated together.
    static __m128i ComputeSse2(const Rows& rows, int o) {
        alignas(16) int16_t ul[8], ur[8], ll[8], lr[8], wt[8];
        int b = o / kTaps.samples, off = o % kTaps.samples;
        for (int t = 0; t < 8; ++t) {
            const int base = b * kTaps.sourceSamples;
            const int l = base + kTaps.left[size_t(off)], r = base + kTaps.right[size_t(off)];
            ul[t] = int16_t(Sample<S.source>(rows.upper, l));
            ur[t] = int16_t(Sample<S.source>(rows.upper, r));
            if constexpr (kVertical) {
                ll[t] = int16_t(Sample<S.source>(rows.lower, l));
                lr[t] = int16_t(Sample<S.source>(rows.lower, r));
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
            return InterpolateSums<S>(vl, vr, weight);
        } else {
            // a + ((b - a) * wR >> log2 D) equals floor((wL * a + wR * b) / D).
            constexpr int kShift = S.horizontalD == 128 ? 7 : 5;
            return _mm_add_epi16(
                a, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(c, a), weight), kShift));
        }
    }

    // Writes `count` output samples (a multiple of 24 for 'v210') from sample `first` on.
    static void Emit(const uint16_t* samples, int first, int count, uint8_t* line) {
        if constexpr (S.destination == Layout::Yuv10) {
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

    // 8-bit rows stretched by byte shuffles (SSSE3).
    static constexpr bool kByteShuffle = !kVertical && S.source != Layout::Yuv10;
    static constexpr BlockShuffles kShuffles = MakeBlockShuffles(S);
    static_assert(!kByteShuffle || kShuffles.fits);

    // Blocks [first, end) of a row: every tap lies inside the row. Sixteen output bytes a step,
    // a + ((b - a) * wR >> log2 D) in 16-bit lanes.
    [[gnu::target("ssse3"), gnu::always_inline]] static inline __m128i Lanes(const uint8_t* block,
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

    [[gnu::target("ssse3")]] static void InteriorSsse3(const uint8_t* row, int first, int end,
                                                       uint8_t* line) {
        for (int k = first; k < end; ++k) {
            const uint8_t* block = row + k * kTaps.sourceSamples;
            uint8_t* out = line + k * kTaps.samples;
            for (int g = 0; g < kTaps.samples / 8; g += 2) {
                // Rows of a width of no whole blocks are not 16-byte aligned.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g),
                                 _mm_packus_epi16(Lanes(block, g), Lanes(block, g + 1)));
            }
        }
    }

    // 'v210' rows unpacked a run of blocks at a time, then stretched like the 8-bit ones
    // (SSSE3).
    static constexpr bool kWordShuffle = !kVertical && S.source == Layout::Yuv10;
    static constexpr BlockGathers kWordGathers = MakeBlockGathers(S);
    static_assert(!kWordShuffle || (kWordGathers.fits && kTaps.sourceSamples % 12 == 0));

    [[gnu::target("ssse3")]] static void InteriorV210Ssse3(const uint8_t* row, int first, int end,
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
                UnpackFour(_mm_and_si128(a, field), _mm_and_si128(_mm_srli_epi32(a, 10), field),
                           _mm_and_si128(_mm_srli_epi32(a, 20), field), v + 3 * (w - w0));
            }
            for (int k = k0; k < k1; ++k) {
                const uint16_t* block = v + 3 * (k * kBlockWords - w0);
                __m128i lanes[kMaxBlockSamples / 8];
                for (int g = 0; g < kTaps.samples / 8; ++g) {
                    __m128i a, b;
                    GatherTaps(block, kWordGathers.group[size_t(g)], a, b);
                    const __m128i w = _mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(kTaps.weight.data() + 8 * g));
                    // (b - a) * wR stays within 1023 * 32: 16-bit lanes.
                    lanes[g] = _mm_add_epi16(
                        a, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, a), w), 5));
                }
                for (int g = 0; g < kTaps.samples / 8; g += 3) {
                    PackV210(lanes + g, line + (k * kTaps.samples + 8 * g) / 3 * 4);
                }
            }
        }
    }

    // The whole output line of a source row of w pixels; the vector paths take the blocks
    // whose taps all lie inside the row.
    template <Isa I>
    static void Run(const Rows& rows, int w, uint8_t* line) {
        const int blocks = w / S.blockIn;
        const int total = blocks * kTaps.samples;
        constexpr int kStep = S.destination == Layout::Yuv10 ? 24 : 8;
        const int interiorFirst = kTaps.samples, interiorEnd = (blocks - 1) * kTaps.samples;
        alignas(16) uint16_t out[kStep];
        for (int o = 0; o + kStep <= total; o += kStep) {
            if constexpr (I == Isa::Ssse3 && (kByteShuffle || kWordShuffle)) {
                if (o == interiorFirst && interiorEnd > interiorFirst) {
                    if constexpr (kByteShuffle) {
                        InteriorSsse3(rows.upper, 1, blocks - 1, line);
                    } else {
                        InteriorV210Ssse3(rows.upper, 1, blocks - 1, line);
                    }
                    o = interiorEnd - kStep;
                    continue;
                }
            }
            if (I != Isa::Scalar && o >= interiorFirst && o + kStep <= interiorEnd) {
                for (int v = 0; v < kStep; v += 8) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(out + v), ComputeSse2(rows, o + v));
                }
            } else {
                ComputeScalar(rows, w, o, kStep, out);
            }
            Emit(out, o, kStep, line);
        }
    }
};

// ---- The SSE2 cross-converter line ------------------------------------------------------

// The taps of every output sample of a whole cross-converted line, edges resolved.
template <const Spec& S>
struct RowTaps {
    static constexpr int kSourceSamples = S.sourceWidth * SamplesPerPixel(S.source);
    static constexpr int kSamples = 1920 * SamplesPerPixel(S.source);
    alignas(16) std::array<uint16_t, kSamples> left{};
    alignas(16) std::array<uint16_t, kSamples> right{};
    alignas(16) std::array<int16_t, kSamples> weight{};
};

template <const Spec& S>
constexpr RowTaps<S> MakeRowTaps() {
    constexpr BlockTaps taps = MakeBlockTaps(S);
    RowTaps<S> t;
    for (int o = 0; o < RowTaps<S>::kSamples; ++o) {
        const int b = o / taps.samples, off = o % taps.samples;
        const int base = b * taps.sourceSamples;
        int l = base + taps.left[size_t(off)], r = base + taps.right[size_t(off)];
        const int n = RowTaps<S>::kSourceSamples;
        l = l < 0 || l >= n ? Resolve(S, l, S.sourceWidth) : l;
        r = r < 0 || r >= n ? Resolve(S, r, S.sourceWidth) : r;
        t.left[size_t(o)] = uint16_t(l);
        t.right[size_t(o)] = uint16_t(r);
        t.weight[size_t(o)] = taps.weight[size_t(off)];
    }
    return t;
}

template <const Spec& S>
struct Gathers {
    static constexpr int kGroups = RowTaps<S>::kSamples / 8;
    std::array<Gather, kGroups> group{};
    bool fits = true;  // every group's taps within sixteen sums of its base
};

template <const Spec& S>
constexpr Gathers<S> MakeGathers(const RowTaps<S>& taps) {
    Gathers<S> g;
    for (int k = 0; k < Gathers<S>::kGroups; ++k) {
        g.group[size_t(k)] = GatherOf(taps.left.data() + 8 * k, taps.right.data() + 8 * k, g.fits);
    }
    return g;
}

// One line: the vertical sums of the whole source row in vectors, then the horizontal taps
// gathered from them into lanes, sixteen output samples at a time. The SSSE3 form gathers
// each side's taps with two byte shuffles of a window of sums and sums 'v210' rows in vectors.
template <const Spec& S, bool Ssse3>
struct CrossLine {
    static constexpr RowTaps<S> kTaps = MakeRowTaps<S>();
    static constexpr Gathers<S> kGathers = MakeGathers<S>(kTaps);
    static_assert(kGathers.fits);
    static constexpr int kN = RowTaps<S>::kSourceSamples;
    static constexpr int kOut = RowTaps<S>::kSamples;
    // 'v210' rows are summed four words (twelve samples) at a time; the windows read sixteen.
    static constexpr int kSums = (kN + 11) / 12 * 12 + 16;

    static void Run(const Rows& rows, uint8_t* line) {
        alignas(16) uint16_t v[kSums];
        if constexpr (S.source == Layout::Yuv10) {
            if constexpr (Ssse3) {
                SumV210(rows, v);
            } else {
                for (int w = 0; w < kN / 3; ++w) {
                    const uint32_t a = Le32(rows.upper + 4 * w), b = Le32(rows.lower + 4 * w);
                    for (int f = 0; f < 3; ++f) {
                        v[3 * w + f] = uint16_t(rows.upperWeight * int(a >> (10 * f) & 0x3FF) +
                                                rows.lowerWeight * int(b >> (10 * f) & 0x3FF));
                    }
                }
                for (int i = kN / 3 * 3; i < kN; ++i) {
                    v[i] = uint16_t(rows.upperWeight * Sample<S.source>(rows.upper, i) +
                                    rows.lowerWeight * Sample<S.source>(rows.lower, i));
                }
            }
        } else {
            static_assert(kN % 16 == 0);
            const __m128i wu = _mm_set1_epi16(int16_t(rows.upperWeight));
            const __m128i wl = _mm_set1_epi16(int16_t(rows.lowerWeight));
            const __m128i zero = _mm_setzero_si128();
            for (int i = 0; i < kN; i += 16) {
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
        // The windows of the last groups may reach past the sums: defined values, never picked.
        for (int i = kN; i < kSums; ++i) {
            v[i] = 0;
        }
        if constexpr (S.destination == Layout::Yuv10) {
            for (int o = 0; o < kOut; o += 24) {
                const __m128i lanes[3] = {Eight(v, o), Eight(v, o + 8), Eight(v, o + 16)};
                if constexpr (Ssse3) {
                    PackV210(lanes, line + o / 3 * 4);
                } else {
                    alignas(16) uint16_t out[24];
                    for (int k = 0; k < 3; ++k) {
                        _mm_store_si128(reinterpret_cast<__m128i*>(out + 8 * k), lanes[k]);
                    }
                    for (int i = 0; i < 24; i += 3) {
                        const uint32_t word = uint32_t(out[i]) | uint32_t(out[i + 1]) << 10 |
                                              uint32_t(out[i + 2]) << 20;
                        __builtin_memcpy(line + (o + i) / 3 * 4, &word, 4);
                    }
                }
            }
        } else {
            static_assert(kOut % 16 == 0);
            for (int o = 0; o < kOut; o += 16) {
                _mm_store_si128(reinterpret_cast<__m128i*>(line + o),
                                _mm_packus_epi16(Eight(v, o), Eight(v, o + 8)));
            }
        }
    }

    // Four 'v210' words of both rows at a time: each 10-bit field weighted in 32-bit lanes,
    // then the twelve sums shuffled into sample order.
    // Four 'v210' words of both rows at a time: each 10-bit field weighted in 32-bit lanes.
    [[gnu::target("ssse3")]] static inline void SumV210(const Rows& rows, uint16_t* v) {
        const __m128i wu = _mm_set1_epi32(rows.upperWeight);
        const __m128i wl = _mm_set1_epi32(rows.lowerWeight);
        const __m128i field = _mm_set1_epi32(0x3FF);
        for (int w = 0; w < kN / 3; w += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.upper + 4 * w));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.lower + 4 * w));
            __m128i f[3];
            for (int k = 0; k < 3; ++k) {
                const __m128i fa = _mm_and_si128(_mm_srli_epi32(a, 10 * k), field);
                const __m128i fb = _mm_and_si128(_mm_srli_epi32(b, 10 * k), field);
                // 1023 * 32 fits the low 16 bits; madd of (x, 0) pairs is a 32-bit product.
                f[k] = _mm_add_epi32(_mm_madd_epi16(fa, wu), _mm_madd_epi16(fb, wl));
            }
            UnpackFour(f[0], f[1], f[2], v + 3 * w);
        }
    }

    [[gnu::target("ssse3")]] static inline void Shuffle(const uint16_t* v, int o, __m128i& vl,
                                                        __m128i& vr) {
        GatherTaps(v, kGathers.group[size_t(o / 8)], vl, vr);
    }

    static inline __m128i Eight(const uint16_t* v, int o) {
        __m128i vl, vr;
        if constexpr (Ssse3) {
            Shuffle(v, o, vl, vr);
        } else {
            const uint16_t* l = kTaps.left.data() + o;
            const uint16_t* r = kTaps.right.data() + o;
            vl = _mm_setr_epi16(int16_t(v[l[0]]), int16_t(v[l[1]]), int16_t(v[l[2]]),
                                int16_t(v[l[3]]), int16_t(v[l[4]]), int16_t(v[l[5]]),
                                int16_t(v[l[6]]), int16_t(v[l[7]]));
            vr = _mm_setr_epi16(int16_t(v[r[0]]), int16_t(v[r[1]]), int16_t(v[r[2]]),
                                int16_t(v[r[3]]), int16_t(v[r[4]]), int16_t(v[r[5]]),
                                int16_t(v[r[6]]), int16_t(v[r[7]]));
        }
        const __m128i weight =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kTaps.weight.data() + o));
        return InterpolateSums<S>(vl, vr, weight);
    }
};

// The AVX2 line of 8-bit sources: the SSSE3 line with both 128-bit lanes at work. Each lane
// gathers one group of eight output samples from its own window of sums; the lane pair's
// masks sit side by side in one table row.
template <const Spec& S>
struct CrossLineAvx2 {
    using Line = CrossLine<S, true>;
    static constexpr bool kAvailable = S.source != Layout::Yuv10 && S.destination != Layout::Yuv10;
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
    static constexpr PairGathers MakePairs() {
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
    static constexpr PairGathers kPairs = MakePairs();

    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i Mask(const PairGather& g,
                                                                           int m) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(g.mask[size_t(m)].data()));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i Window(const uint16_t* low,
                                                                             const uint16_t* high) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    }

    // Sixteen output samples from o on (groups o / 8 and o / 8 + 1), 16-bit.
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i Sixteen(const uint16_t* v,
                                                                              int o) {
        const PairGather& g = kPairs.pair[size_t(o / 16)];
        const __m256i low = Window(v + g.base[0], v + g.base[1]);
        const __m256i high = Window(v + g.base[0] + 8, v + g.base[1] + 8);
        const __m256i vl = _mm256_or_si256(_mm256_shuffle_epi8(low, Mask(g, 0)),
                                           _mm256_shuffle_epi8(high, Mask(g, 1)));
        const __m256i vr = _mm256_or_si256(_mm256_shuffle_epi8(low, Mask(g, 2)),
                                           _mm256_shuffle_epi8(high, Mask(g, 3)));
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

    [[gnu::target("avx2")]] static void Run(const Rows& rows, uint8_t* line) {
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
            const __m256i packed = _mm256_packus_epi16(Sixteen(v, o), Sixteen(v, o + 16));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + o),
                                _mm256_permute4x64_epi64(packed, 0xD8));
        }
    }
};

// ---- The two calling forms ------------------------------------------------------------------

template <const Spec& S, Isa I>
inline void CrossConvertLines(const void* source, void* destination, int32_t srcRowBytes,
                              int32_t field) {
    if (field < 0 || field > 1079) {
        return;
    }
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t lineBytes = OutputRowBytes(S, 0);
    for (int j = field; j < 1080; j += 2) {
        const LineTaps t = LineTapsOf(S, j);
        const Rows rows{src + int64_t(t.upper) * srcRowBytes, src + int64_t(t.lower) * srcRowBytes,
                        t.upperWeight, t.lowerWeight};
        if constexpr (I == Isa::Scalar) {
            Line<S>::template Run<Isa::Scalar>(rows, S.sourceWidth, dst + j * lineBytes);
        } else if constexpr (I == Isa::Avx2) {
            CrossLineAvx2<S>::Run(rows, dst + j * lineBytes);
        } else {
            CrossLine<S, I == Isa::Ssse3>::Run(rows, dst + j * lineBytes);
        }
    }
}

template <const Spec& S, Isa I>
void CrossConvert(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
    CrossConvertLines<S, I>(source, destination, srcRowBytes, field);
}
// The whole call under the SSSE3 (AVX2) target, so that the shuffles inline into the line loop.
template <const Spec& S>
[[gnu::target("ssse3"), gnu::flatten]] void CrossConvertSsse3(const void* source, void* destination,
                                                              int32_t srcRowBytes, int32_t field) {
    CrossConvertLines<S, Isa::Ssse3>(source, destination, srcRowBytes, field);
}
template <const Spec& S>
[[gnu::target("avx2"), gnu::flatten]] void CrossConvertAvx2(const void* source, void* destination,
                                                            int32_t srcRowBytes, int32_t field) {
    CrossConvertLines<S, Isa::Avx2>(source, destination, srcRowBytes, field);
}

// ---- Stretched 'BGRA' pixels into '2vuy', each pair's chroma from its rounded average ------

struct PairConversion {
    static int Luma(const uint8_t* p) {
        return (5997 * p[2] + 20120 * p[1] + 2032 * p[0] + 540672) >> 15;
    }

    // `pairs` pairs of pixels from s into d; d may be s (each pair is read before it is written).
    static void Reference(const uint8_t* s, uint8_t* d, int pairs, int begin = 0) {
        for (int k = begin; k < pairs; ++k) {
            const uint8_t* p = s + 8 * k;
            int c[3];
            for (int i = 0; i < 3; ++i) {
                c[i] = (p[i] + p[4 + i] + 1) >> 1;
            }
            const int y0 = Luma(p), y1 = Luma(p + 4);
            d[4 * k] = uint8_t((-3310 * c[2] - 11076 * c[1] + 14385 * c[0] + 4210688) >> 15);
            d[4 * k + 1] = uint8_t(y0);
            d[4 * k + 2] = uint8_t((14385 * c[2] - 13074 * c[1] - 1311 * c[0] + 4210688) >> 15);
            d[4 * k + 3] = uint8_t(y1);
        }
    }

    // Two pixels as 16-bit B, G, R, A lanes and their average likewise: Cb, Y0, Cr, Y1 in
    // 32-bit lanes. Adjacent products of the multiply-add are summed through a 64-bit shift.
    static __m128i Quad(__m128i px, __m128i avg) {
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
    static void Four(__m128i v, __m128i& lo, __m128i& hi) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i avg = _mm_avg_epu8(v, _mm_shuffle_epi32(v, 0xB1));
        lo = Quad(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(avg, zero));
        hi = Quad(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(avg, zero));
    }

    static void Sse2(const uint8_t* s, uint8_t* d, int pairs) {
        int k = 0;
        for (; k + 4 <= pairs; k += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * k + 16));
            __m128i q0, q1, q2, q3;
            Four(a, q0, q1);
            Four(b, q2, q3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * k),
                             _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3)));
        }
        Reference(s, d, pairs, k);
    }
};

template <const Spec& S, Isa I>
void Upsample(const void* source, void* destination, int32_t sourceWidth, int32_t srcRowBytes,
              int32_t height) {
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t lineBytes = OutputRowBytes(S, sourceWidth);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = src + int64_t(r) * srcRowBytes;
        uint8_t* out = dst + r * lineBytes;
        if constexpr (S.convert == Convert::None) {
            Line<S>::template Run<I>({row, row, 1, 0}, sourceWidth, out);
        } else if constexpr (S.convert == Convert::ConvertThenStretch) {
            // The '2vuy' row at source resolution goes where the next output row will be.
            uint8_t* scratch = out + lineBytes;
            if constexpr (I != Isa::Scalar) {
                format_conversion::BgraToHd2vuy::Sse2Row(row, scratch, sourceWidth);
            } else {
                format_conversion::BgraToHd2vuy::ReferenceRow(row, scratch, sourceWidth);
            }
            Line<kStretch2vuy_3_4>::template Run<I>({scratch, scratch, 1, 0}, sourceWidth, out);
        } else {
            // The stretched RGB row (two output rows long) is built at the last output row, the
            // one place below every output row written so far; the last row converts in place.
            static_assert(S.blockIn == kStretchRGB32_2_3.blockIn &&
                          S.blockOut == kStretchRGB32_2_3.blockOut);
            uint8_t* scratch = dst + int64_t(height - 1) * lineBytes;
            Line<kStretchRGB32_2_3>::template Run<I>({row, row, 1, 0}, sourceWidth, scratch);
            const int pairs = int(OutputPixels(S, sourceWidth) / 2);
            if constexpr (I != Isa::Scalar) {
                PairConversion::Sse2(scratch, out, pairs);
            } else {
                PairConversion::Reference(scratch, out, pairs);
            }
        }
    }
}

template <const Spec& S>
struct Kernel {
    static void Cross(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
        const uint32_t features = CpuFeatures();
        if (CrossLineAvx2<S>::kAvailable && (features & kCpuAvx2) != 0) {
            CrossConvertAvx2<S>(source, destination, srcRowBytes, field);
        } else if ((features & kCpuSsse3) != 0) {
            CrossConvertSsse3<S>(source, destination, srcRowBytes, field);
        } else if ((features & kCpuSse2) != 0) {
            CrossConvert<S, Isa::Sse2>(source, destination, srcRowBytes, field);
        } else {
            CrossConvert<S, Isa::Scalar>(source, destination, srcRowBytes, field);
        }
    }
    static void Stretch(const void* source, void* destination, int32_t sourceWidth,
                        int32_t srcRowBytes, int32_t height) {
        const uint32_t features = CpuFeatures();
        if ((features & kCpuSsse3) != 0) {
            Upsample<S, Isa::Ssse3>(source, destination, sourceWidth, srcRowBytes, height);
        } else if ((features & kCpuSse2) != 0) {
            Upsample<S, Isa::Sse2>(source, destination, sourceWidth, srcRowBytes, height);
        } else {
            Upsample<S, Isa::Scalar>(source, destination, sourceWidth, srcRowBytes, height);
        }
    }
};

constexpr uint32_t FormatOf(Layout l) {
    return l == Layout::Yuv8    ? qmhFormat8BitYUV
           : l == Layout::Yuv10 ? qmhFormat10BitYUV
                                : qmhFormat8BitARGB;
}

constexpr uint32_t SourceFormatOf(const Spec& s) {
    return s.convert != Convert::None ? qmhFormat8BitBGRA : FormatOf(s.source);
}

template <const Spec& S>
KernelEntry FieldEntry(std::string_view name, FieldConversionKernel exported, uint32_t bytes) {
    KernelEntry e{};
    e.info = {name,
              KernelForm::Field,
              FormatOf(S.source),
              S.sourceWidth,
              S.sourceHeight,
              FormatOf(S.destination),
              1920,
              1080,
              bytes,
              LineRule::FirstLine};
    e.exported.field = exported;
    e.reference.field = CrossConvert<S, Isa::Scalar>;
    e.vector[size_t(VectorPath::Sse2)].field = CrossConvert<S, Isa::Sse2>;
    e.vector[size_t(VectorPath::Ssse3)].field = CrossConvertSsse3<S>;
    if constexpr (CrossLineAvx2<S>::kAvailable) {
        e.vector[size_t(VectorPath::Avx2)].field = CrossConvertAvx2<S>;
    }
    e.description = &S;
    return e;
}

template <const Spec& S>
KernelEntry UpsampleEntry(std::string_view name, UpsampleConversionKernel exported) {
    KernelEntry e{};
    e.info = {name, KernelForm::Upsample, SourceFormatOf(S), 0, 0, FormatOf(S.destination), 0, 0,
              0,    LineRule::Rows};
    e.exported.upsample = exported;
    e.reference.upsample = Upsample<S, Isa::Scalar>;
    e.vector[size_t(VectorPath::Sse2)].upsample = Upsample<S, Isa::Sse2>;
    e.vector[size_t(VectorPath::Ssse3)].upsample = Upsample<S, Isa::Ssse3>;
    e.description = &S;
    return e;
}

}  // namespace
}  // namespace qmh::kernels::twotap

// Each kernel from its line of KernelList.h.
#define QMH_TWO_TAP_DEFINE_Field(name, spec, bytes)                                            \
    static_assert(                                                                             \
        qmh::kernels::twotap::OutputRowBytes(qmh::kernels::twotap::spec, 0) * 1080 == (bytes), \
        #name ": not the bytes stated");                                                       \
    extern "C" void name(QMH_KERNEL_PARAMETERS_Field) {                                        \
        qmh::kernels::twotap::Kernel<qmh::kernels::twotap::spec>::Cross(source, destination,   \
                                                                        srcRowBytes, field);   \
    }
#define QMH_TWO_TAP_DEFINE_Upsample(name, spec, bytes)                     \
    extern "C" void name(QMH_KERNEL_PARAMETERS_Upsample) {                 \
        qmh::kernels::twotap::Kernel<qmh::kernels::twotap::spec>::Stretch( \
            source, destination, sourceWidth, srcRowBytes, height);        \
    }
#define QMH_TWO_TAP_DEFINE(form, name, spec, bytes) QMH_TWO_TAP_DEFINE_##form(name, spec, bytes)
QMH_TWO_TAP_KERNELS(QMH_TWO_TAP_DEFINE)

#define QMH_TWO_TAP_ENTRY_Field(name, spec, bytes) FieldEntry<spec>(#name, ::name, bytes),
#define QMH_TWO_TAP_ENTRY_Upsample(name, spec, bytes) UpsampleEntry<spec>(#name, ::name),
#define QMH_TWO_TAP_ENTRY(form, name, spec, bytes) QMH_TWO_TAP_ENTRY_##form(name, spec, bytes)

namespace qmh::kernels {

std::span<const KernelEntry> TwoTapKernels() {
    using namespace twotap;
    static const KernelEntry kEntries[] = {QMH_TWO_TAP_KERNELS(QMH_TWO_TAP_ENTRY)};
    return kEntries;
}

}  // namespace qmh::kernels
