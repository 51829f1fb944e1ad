// The two-tap family's kernels: their descriptions, the lines and calls built from the forms of
// each instruction set, and the registry entries. One scalar routine per output sample (the
// reference, TwoTapReference.h), an SSE2 form that gathers the taps of eight samples into
// 16-bit lanes and interpolates them at once (TwoTapSse2.h), an SSSE3 form that gathers them
// with byte shuffles of a window of samples (TwoTapSsse3.h, taken where the processor has
// SSSE3), and for the cross-converters of 8-bit sources an AVX2 form that does two such gathers
// at once (TwoTapAvx2.h, taken where it has AVX2). All read the taps the block tables name;
// the edges of an upsampled row go through the scalar routine.
#include "TwoTap.h"

#include <span>

#include "FormatConversion.h"
#include "TwoTapAvx2.h"
#include "TwoTapReference.h"
#include "TwoTapSse2.h"
#include "TwoTapSsse3.h"

#include "kernels/KernelTable.h"

namespace qmh::kernels::twotap {
namespace {

// ---- Descriptions ----------------------------------------------------------------------

constexpr Spec cross(Layout src, Layout dst, int w, int h, int horizontalD, int verticalD,
                     int shift, RightEdge luma, RightEdge chroma) {
    // The smallest block that maps whole source pixels to whole output pixels, widened where
    // needed to an even output count. Width 1280 gives 6 out and 6 * 1280 / 1920 = 4 in; 960 gives
    // 4 and 2; 480 gives 8 and 2. Multiplying before dividing keeps this exact, since w / 1920
    // alone would truncate to 0. A width not named here is taken as 480.
    const int out = w == 1280 ? 6 : w == 960 ? 4 : w == 640 ? 6 : 8;
    return {src,   dst,   out * w / 1920, out,    horizontalD,   w, h, verticalD,
            shift, false, luma,           chroma, Convert::kNone};
}
// The four zeros are the source size and the vertical terms: an upsampled row keeps its own line,
// and the width arrives with each call. Chroma follows the luma edge rule except for kMirror,
// which becomes kLast for chroma.
constexpr Spec stretch(Layout l, int in, int out, int d, bool leftMirror, RightEdge right) {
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
            right == RightEdge::kMirror ? RightEdge::kLast : right,
            Convert::kNone};
}
// 'BGRA' rows into '2vuy'; the stretch is the RGB32 one or the '2vuy' one of the same ratio.
constexpr Spec toYuv(Convert c, int in, int out) {
    // The edge rules follow the layout in which the stretch runs. Stretching first uses the RGB32
    // rules (no left mirror, kMirror on the right); converting first uses those of '2vuy' (left
    // mirror, kLast).
    Spec s = c == Convert::kStretchThenConvert
                 ? stretch(Layout::kRgb32, in, out, 128, false, RightEdge::kMirror)
                 : stretch(Layout::kRgb32, in, out, 128, true, RightEdge::kLast);
    // Set after stretch(), which gives source and destination the same layout. The source stays
    // kRgb32, so code that needs the real input byte order has to look at convert as well, as
    // sourceFormatOf does.
    s.destination = Layout::kYuv8;
    s.convert = c;
    return s;
}

// The two 16s are the weight denominators, horizontal then vertical: each pair of weights adds up
// to 16.
constexpr Spec kCross1280_2vuy = cross(Layout::kYuv8, Layout::kYuv8, 1280, 720, 16, 16, 0,
                                       RightEdge::kMirror, RightEdge::kMirror);
constexpr Spec kCross960_2vuy = cross(Layout::kYuv8, Layout::kYuv8, 960, 720, 16, 16, 0,
                                      RightEdge::kMirror, RightEdge::kMirror);
constexpr Spec kCross640_2vuy =
    cross(Layout::kYuv8, Layout::kYuv8, 640, 360, 16, 16, 0, RightEdge::kMirror, RightEdge::kLast);
constexpr Spec kCross480_2vuy =
    cross(Layout::kYuv8, Layout::kYuv8, 480, 360, 16, 16, 0, RightEdge::kMirror, RightEdge::kLast);
// A horizontal denominator of 0 selects Q15 weights, where 32768 stands for one; the vertical
// weights are still in 1/32.
constexpr Spec kCross1280_v210 =
    cross(Layout::kYuv10, Layout::kYuv10, 1280, 720, 0, 32, 4, RightEdge::kLast, RightEdge::kLast);
constexpr Spec kCross1280_v210_2vuy =
    cross(Layout::kYuv10, Layout::kYuv8, 1280, 720, 0, 32, 6, RightEdge::kLast, RightEdge::kLast);
constexpr Spec kCross1280_RGB32 = cross(Layout::kRgb32, Layout::kRgb32, 1280, 720, 0, 128, 6,
                                        RightEdge::kMirror, RightEdge::kMirror);

// Blocks are longer than the bare ratio: 1:2 is written as 8 to 16. Line::run hands the interior
// to the byte shuffles only where a block's sample count is a multiple of its step, so a shorter
// block could lose that path without any error.
constexpr Spec kStretch2vuy_1_2 = stretch(Layout::kYuv8, 8, 16, 128, true, RightEdge::kLast);
constexpr Spec kStretch2vuy_1_3 = stretch(Layout::kYuv8, 8, 24, 128, true, RightEdge::kLast);
constexpr Spec kStretch2vuy_2_3 = stretch(Layout::kYuv8, 16, 24, 128, true, RightEdge::kLast);
constexpr Spec kStretch2vuy_3_4 = stretch(Layout::kYuv8, 12, 16, 128, true, RightEdge::kLast);
constexpr Spec kStretch2vuy_3_8 = stretch(Layout::kYuv8, 6, 16, 128, true, RightEdge::kLast);
constexpr Spec kStretchV210_1_2 = stretch(Layout::kYuv10, 6, 12, 32, false, RightEdge::kLast);
constexpr Spec kStretchV210_3_4 = stretch(Layout::kYuv10, 18, 24, 32, false, RightEdge::kBeyond);
constexpr Spec kStretchRGB32_2_3 = stretch(Layout::kRgb32, 8, 12, 128, false, RightEdge::kMirror);
constexpr Spec kStretchRGB32_3_4 = stretch(Layout::kRgb32, 12, 16, 128, false, RightEdge::kMirror);
constexpr Spec kStretchBgraTo2vuy_2_3 = toYuv(Convert::kStretchThenConvert, 8, 12);
constexpr Spec kStretchBgraToHd2vuy_3_4 = toYuv(Convert::kConvertThenStretch, 12, 16);

// ---- The printed phase tables, checked against the ratio --------------------------------

// Phase p of a plane: left tap relative to the block's first source sample, left and right
// weights (or the Q15 left weight in `left` and -1 in `right`).
struct Printed {
    int tap;
    int left;
    int right;
};

// Runs at compile time, so a change to the tap arithmetic that moves one tap or weight of a listed
// phase stops the build. N comes from the initializer: only the phases written out are compared.
template <size_t N>
constexpr bool matches(const Spec& s, bool chroma, const Printed (&phases)[N]) {
    for (size_t p = 0; p < N; ++p) {
        const PlaneTap t = chroma ? chromaTap(s, int(p)) : lumaTap(s, int(p));
        if (t.left != phases[p].tap) {
            return false;
        }
        // The weight field has two meanings. With a denominator it is the right weight, and the
        // left one is what remains of D; in Q15 it is the left weight, and the printed -1 is not
        // compared.
        const bool q15 = s.horizontalD == 0;
        if (q15 ? t.weight != phases[p].left
                : (t.weight != phases[p].right || s.horizontalD - t.weight != phases[p].left)) {
            return false;
        }
    }
    return true;
}

// Output pixel p sits at (p + 0.5) * 2/3 - 0.5 in the source. For p = 0 that is -1/6: left tap -1,
// right weight 5/6 of 16 = 13.3, rounded to 13, which leaves 3 on the left.
static_assert(matches(kCross1280_2vuy, false, {{-1, 3, 13}, {0, 8, 8}, {1, 13, 3}}));
// Chroma is sited on the even luma pixels, so its position is half that of luma pixel 2p. For p =
// 1: luma pixel 2 lies at 7/6, half of it is 0.583, and 0.583 * 16 = 9.3 gives the weights 7 and
// 9.
static_assert(matches(kCross1280_2vuy, true, {{-1, 1, 15}, {0, 7, 9}, {1, 12, 4}}));
// The same positions as the '2vuy' rows but finer weights: 1/6 of 32768 rounds to 5461, where
// sixteenths could only say 3/16.
static_assert(matches(kCross1280_v210, false, {{-1, 5461, -1}, {0, 16384, -1}, {1, 27307, -1}}));
static_assert(matches(kCross1280_v210, true, {{-1, 2731, -1}, {0, 13653, -1}, {1, 24576, -1}}));
static_assert(matches(kCross960_2vuy, false, {{-1, 4, 12}, {0, 12, 4}}));
static_assert(matches(kCross960_2vuy, true, {{-1, 2, 14}, {0, 10, 6}}));
// The middle phase falls exactly on a source pixel, (1 + 0.5) / 3 - 0.5 = 0, so the right tap has
// weight 0.
static_assert(matches(kCross640_2vuy, false, {{-1, 5, 11}, {0, 16, 0}, {0, 11, 5}}));
static_assert(matches(kCross640_2vuy, true, {{-1, 3, 13}, {0, 13, 3}, {0, 8, 8}}));
static_assert(matches(kCross480_2vuy, false, {{-1, 6, 10}, {-1, 2, 14}, {0, 14, 2}, {0, 10, 6}}));
static_assert(matches(kCross480_2vuy, true, {{-1, 3, 13}, {0, 15, 1}, {0, 11, 5}, {0, 7, 9}}));

static_assert(matches(kStretch2vuy_1_2, false, {{-1, 32, 96}, {0, 96, 32}}));
static_assert(matches(kStretch2vuy_1_2, true, {{-1, 16, 112}, {0, 80, 48}}));
static_assert(matches(kStretchV210_1_2, false, {{-1, 8, 24}, {0, 24, 8}}));
static_assert(matches(kStretchV210_1_2, true, {{-1, 4, 28}, {0, 20, 12}}));
static_assert(matches(kStretch2vuy_1_3, false, {{-1, 43, 85}, {0, 128, 0}, {0, 85, 43}}));
static_assert(matches(kStretch2vuy_1_3, true, {{-1, 21, 107}, {0, 107, 21}, {0, 64, 64}}));
static_assert(matches(kStretch2vuy_2_3, false, {{-1, 21, 107}, {0, 64, 64}, {1, 107, 21}}));
static_assert(matches(kStretchRGB32_2_3, false, {{-1, 21, 107}, {0, 64, 64}, {1, 107, 21}}));
static_assert(matches(kStretch2vuy_2_3, true, {{-1, 11, 117}, {0, 53, 75}, {1, 96, 32}}));
static_assert(matches(kStretch2vuy_3_4, false,
                      {{-1, 16, 112}, {0, 48, 80}, {1, 80, 48}, {2, 112, 16}}));
static_assert(matches(kStretchRGB32_3_4, false,
                      {{-1, 16, 112}, {0, 48, 80}, {1, 80, 48}, {2, 112, 16}}));
static_assert(matches(kStretch2vuy_3_4, true,
                      {{-1, 8, 120}, {0, 40, 88}, {1, 72, 56}, {2, 104, 24}}));
static_assert(matches(kStretchV210_3_4, false,
                      {{-1, 4, 28}, {0, 12, 20}, {1, 20, 12}, {2, 28, 4}}));
static_assert(matches(kStretchV210_3_4, true, {{-1, 2, 30}, {0, 10, 22}, {1, 18, 14}, {2, 26, 6}}));
static_assert(matches(kStretch2vuy_3_8, false,
                      {{-1, 40, 88},
                       {0, 120, 8},
                       {0, 72, 56},
                       {0, 24, 104},
                       {1, 104, 24},
                       {1, 56, 72},
                       {1, 8, 120},
                       {2, 88, 40}}));
static_assert(matches(kStretch2vuy_3_8, true,
                      {{-1, 20, 108},
                       {0, 100, 28},
                       {0, 52, 76},
                       {0, 4, 124},
                       {1, 84, 44},
                       {1, 36, 92},
                       {2, 116, 12},
                       {2, 68, 60}}));

// Vertical phases: 720 rows (rows 2q-1.., weights /16, /32, /128) and 360 rows.
constexpr bool verticalMatches() {
    // Lower-row weights for p = 0, 1, 2. For 720 rows, p = 0 lies 5/6 of the way from row 2q - 1
    // to row 2q: 13 of 16, 27 of 32, 107 of 128. For 360 rows, p = 0 lies 2/3 of the way from row
    // q - 1 to row q, 11 of 16, and p = 1 falls on row q itself.
    const int w16[3] = {13, 8, 3}, w32[3] = {27, 16, 5}, w128[3] = {107, 64, 21};
    const int w360[3] = {11, 0, 5};
    // Rows close to the top and bottom are left out because clamping changes their taps; the edge
    // rows that clamp are checked after the loop. Example: j = 4 has q = 1 and p = 1, so upper = 2
    // and the weight is 8 of 16.
    for (int j = 3; j < 1077; ++j) {
        const int q = j / 3, p = j % 3;
        const LineTaps a = lineTapsOf(kCross1280_2vuy, j);
        const LineTaps b = lineTapsOf(kCross1280_v210, j);
        const LineTaps c = lineTapsOf(kCross1280_RGB32, j);
        const LineTaps d = lineTapsOf(kCross640_2vuy, j);
        if (a.upper != 2 * q - 1 + p || a.lowerWeight != w16[p] || b.lowerWeight != w32[p] ||
            c.lowerWeight != w128[p] || d.lowerWeight != w360[p] ||
            d.upper != q - (p == 0 ? 1 : 0)) {
            return false;
        }
    }
    const LineTaps first = lineTapsOf(kCross1280_2vuy, 0), last = lineTapsOf(kCross1280_2vuy, 1079);
    const LineTaps l1078 = lineTapsOf(kCross480_2vuy, 1078),
                   l1079 = lineTapsOf(kCross480_2vuy, 1079);
    return first.upper == 0 && first.lower == 0 && last.upper == 719 && last.lower == 719 &&
           l1078.upper == 359 && l1078.lower == 359 && l1079.upper == 359 && l1079.lower == 359;
}
static_assert(verticalMatches());

// ---- One output line ----------------------------------------------------------------------

// The vector path a call takes: none (the scalar reference), SSE2, SSE2 with the SSSE3
// byte shuffle, or (cross-converters of 8-bit sources) AVX2.
enum class Isa { kScalar, kSse2, kSsse3, kAvx2 };

// The spec is a reference template argument, so each kernel gets its own code with the block size,
// layouts and shift known at compile time. That requires the specs to be objects with static
// storage.
template <const Spec& S>
struct Line : LineReference<S> {
    using LineReference<S>::computeScalar;
    using LineReference<S>::emit;
    static constexpr const BlockTaps& kTaps = LineReference<S>::kTaps;

    // The whole output line of a source row of w pixels; the vector paths take the blocks
    // whose taps all lie inside the row.
    template <Isa I>
    static void run(const Rows& rows, int w, uint8_t* line) {
        // Only whole blocks are produced: source pixels beyond the last multiple of blockIn give
        // no output, and a row shorter than one block writes nothing.
        const int blocks = w / S.blockIn;
        const int total = blocks * kTaps.samples;
        // The smallest run that emit can pack. 'v210' holds six samples in each 16 bytes per four
        // 32-bit words of three, so 24 samples fill 32 bytes and also three vectors of eight; the
        // 8-bit layouts take one vector.
        constexpr int kStep = S.destination == Layout::kYuv10 ? 24 : 8;
        // The first and last blocks are kept out of the vector range because their taps can fall
        // before or after the row. With one block interiorEnd is 0 and with two the range is
        // empty, so such rows are wholly scalar.
        const int interiorFirst = kTaps.samples, interiorEnd = (blocks - 1) * kTaps.samples;
        alignas(16) uint16_t out[kStep];
        for (int o = 0; o + kStep <= total; o += kStep) {
            if constexpr (I == Isa::kSsse3 &&
                          (LineSsse3<S>::kByteShuffle || LineSsse3<S>::kWordShuffle)) {
                // The equality can hold only when a block is a multiple of kStep; otherwise the
                // loop steps over interiorFirst and the eight-sample path below does the interior.
                // The second test skips the call when there are no interior blocks.
                if (o == interiorFirst && interiorEnd > interiorFirst) {
                    if constexpr (LineSsse3<S>::kByteShuffle) {
                        LineSsse3<S>::interiorSsse3(rows.upper, 1, blocks - 1, line);
                    } else {
                        LineSsse3<S>::interiorV210Ssse3(rows.upper, 1, blocks - 1, line);
                    }
                    // The call has already written every interior sample to the line, so emit is
                    // skipped. The loop's own increment then lands on interiorEnd, the first
                    // sample of the last block.
                    o = interiorEnd - kStep;
                    continue;
                }
            }
            // A group that is only partly in the interior goes to the scalar routine, which has
            // the width w and can apply the edge rules. Both branches fill the same 16-bit buffer,
            // so emit packs their results alike.
            if (I != Isa::kScalar && o >= interiorFirst && o + kStep <= interiorEnd) {
                for (int v = 0; v < kStep; v += 8) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(out + v),
                                    LineSse2<S>::eight(rows, o + v));
                }
            } else {
                computeScalar(rows, w, o, kStep, out);
            }
            emit(out, o, kStep, line);
        }
    }
};

// One cross-converted line: the vertical sums of the whole source row in vectors, then the
// horizontal taps gathered from them into lanes, sixteen output samples at a time. The SSSE3
// form gathers each side's taps with two byte shuffles of a window of sums and sums 'v210'
// rows in vectors.
template <const Spec& S, bool Ssse3>
struct CrossLine : CrossTables<S> {
    using CrossTables<S>::kTaps;
    using CrossTables<S>::kN;
    using CrossTables<S>::kOut;
    using CrossTables<S>::kSums;

    // Summing vertically first means each source sample is weighted once per line, however many
    // output samples later pick it. The sums stay unrounded in 16-bit lanes until interpolateSums,
    // so the order of the two passes is part of the result.
    static void run(const Rows& rows, uint8_t* line) {
        alignas(16) uint16_t v[kSums];
        if constexpr (S.source == Layout::kYuv10) {
            if constexpr (Ssse3) {
                sumV210(rows, kN, v);
            } else {
                sumV210Reference<S>(rows, kN, v);
            }
        } else {
            // The row is summed in vectors of sixteen bytes with no remainder loop, so the sample
            // count must divide evenly: 480 pixels of '2vuy' are 960 samples, or 60 vectors.
            static_assert(kN % 16 == 0);
            sumRows8(rows, kN, v);
        }
        // The windows of the last groups may reach past the sums: defined values, never picked.
        for (int i = kN; i < kSums; ++i) {
            v[i] = 0;
        }
        if constexpr (S.destination == Layout::kYuv10) {
            // Twenty-four samples become 32 bytes, hence o / 3 * 4: o = 24 goes to byte 32. The
            // division is exact because o is a multiple of 24.
            for (int o = 0; o < kOut; o += 24) {
                const __m128i lanes[3] = {eight(v, o), eight(v, o + 8), eight(v, o + 16)};
                if constexpr (Ssse3) {
                    packV210(lanes, line + o / 3 * 4);
                } else {
                    alignas(16) uint16_t out[24];
                    for (int k = 0; k < 3; ++k) {
                        _mm_store_si128(reinterpret_cast<__m128i*>(out + 8 * k), lanes[k]);
                    }
                    packV210Reference(out, line + o / 3 * 4);
                }
            }
        } else {
            static_assert(kOut % 16 == 0);
            for (int o = 0; o < kOut; o += 16) {
                // An aligned store straight into the caller's buffer, so the destination must
                // start on a 16-byte boundary and the line length must keep it there. The pack
                // also clamps each lane to 0..255.
                _mm_store_si128(reinterpret_cast<__m128i*>(line + o),
                                _mm_packus_epi16(eight(v, o), eight(v, o + 8)));
            }
        }
    }

    // Output samples o to o + 7: the left and right sums named by the tap tables, blended by the
    // weight of each lane. The two gathers differ only in how they fetch vl and vr.
    static inline __m128i eight(const uint16_t* v, int o) {
        __m128i vl, vr;
        if constexpr (Ssse3) {
            CrossTables<S>::shuffle(v, o, vl, vr);
        } else {
            gatherEight(v, kTaps.left.data() + o, kTaps.right.data() + o, vl, vr);
        }
        // An aligned load, so o must be a multiple of 8 and the weight table must begin on a
        // 16-byte boundary.
        const __m128i weight =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kTaps.weight.data() + o));
        return interpolateSums<S>(vl, vr, weight);
    }
};

// ---- The two calling forms ------------------------------------------------------------------

template <const Spec& S, Isa I>
inline void crossConvertLines(const void* source, void* destination, int32_t srcRowBytes,
                              int32_t field) {
    // Outside 0..1079 the call returns with the destination untouched.
    if (field < 0 || field > 1079) {
        return;
    }
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t lineBytes = outputRowBytes(S, 0);
    for (int j = field; j < 1080; j += 2) {
        const LineTaps t = lineTapsOf(S, j);
        // Offsets are computed in 64 bits so that a large row stride times the row number cannot
        // overflow an int. The destination has no stride argument: its lines lie lineBytes apart.
        const Rows rows{src + int64_t(t.upper) * srcRowBytes, src + int64_t(t.lower) * srcRowBytes,
                        t.upperWeight, t.lowerWeight};
        if constexpr (I == Isa::kScalar) {
            Line<S>::template run<Isa::kScalar>(rows, S.sourceWidth, dst + j * lineBytes);
        } else if constexpr (I == Isa::kAvx2) {
            CrossLineAvx2<S>::run(rows, dst + j * lineBytes);
        } else {
            CrossLine<S, I == Isa::kSsse3>::run(rows, dst + j * lineBytes);
        }
    }
}

template <const Spec& S, Isa I>
void crossConvert(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
    crossConvertLines<S, I>(source, destination, srcRowBytes, field);
}
// The whole call under the SSSE3 (AVX2) target, so that the shuffles inline into the line loop.
template <const Spec& S>
[[gnu::target("ssse3"), gnu::flatten]] void crossConvertSsse3(const void* source, void* destination,
                                                              int32_t srcRowBytes, int32_t field) {
    crossConvertLines<S, Isa::kSsse3>(source, destination, srcRowBytes, field);
}
// Executes AVX2 instructions without testing for them. Cross tests first; a caller that takes the
// pointer from the kernel table has to do so itself. The same holds for the SSSE3 form.
template <const Spec& S>
[[gnu::target("avx2"), gnu::flatten]] void crossConvertAvx2(const void* source, void* destination,
                                                            int32_t srcRowBytes, int32_t field) {
    crossConvertLines<S, Isa::kAvx2>(source, destination, srcRowBytes, field);
}

template <const Spec& S, Isa I>
void upsample(const void* source, void* destination, int32_t sourceWidth, int32_t srcRowBytes,
              int32_t height) {
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t lineBytes = outputRowBytes(S, sourceWidth);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = src + int64_t(r) * srcRowBytes;
        uint8_t* out = dst + r * lineBytes;
        if constexpr (S.convert == Convert::kNone) {
            // Both row pointers name the same row, with weights 1 and 0: there is no vertical
            // blend, and the code shared with the cross-converters reduces to the horizontal step.
            Line<S>::template run<I>({row, row, 1, 0}, sourceWidth, out);
        } else if constexpr (S.convert == Convert::kConvertThenStretch) {
            // The '2vuy' row at source resolution goes where the next output row will be.
            uint8_t* scratch = out + lineBytes;
            if constexpr (I != Isa::kScalar) {
                format_conversion::BgraToHd2vuy::sse2Row(row, scratch, sourceWidth);
            } else {
                format_conversion::BgraToHd2vuy::referenceRow(row, scratch, sourceWidth);
            }
            // The stretch runs with the '2vuy' spec, not S, because the row has been converted by
            // now while S still describes an RGB source.
            Line<kStretch2vuy_3_4>::template run<I>({scratch, scratch, 1, 0}, sourceWidth, out);
        } else {
            // The stretched RGB row (two output rows long) is built at the last output row, the
            // one place below every output row written so far; the last row converts in place.
            static_assert(S.blockIn == kStretchRGB32_2_3.blockIn &&
                          S.blockOut == kStretchRGB32_2_3.blockOut);
            uint8_t* scratch = dst + int64_t(height - 1) * lineBytes;
            Line<kStretchRGB32_2_3>::template run<I>({row, row, 1, 0}, sourceWidth, scratch);
            // '2vuy' shares one Cb and Cr between two pixels, so the conversion counts pairs: 960
            // source pixels stretch to 1440, which are 720 pairs.
            const int pairs = int(outputPixels(S, sourceWidth) / 2);
            if constexpr (I != Isa::kScalar) {
                PairConversionSse2::sse2(scratch, out, pairs);
            } else {
                PairConversionReference::reference(scratch, out, pairs);
            }
        }
    }
}

template <const Spec& S>
struct Kernel {
    static void Cross(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
        const uint32_t features = cpuFeatures();
        // The widest instruction set is tried first. This is a plain if, so crossConvertAvx2 is
        // instantiated for every spec and has to compile even where kAvailable is false.
        if (CrossLineAvx2<S>::kAvailable && (features & kCpuAvx2) != 0) {
            crossConvertAvx2<S>(source, destination, srcRowBytes, field);
        } else if ((features & kCpuSsse3) != 0) {
            crossConvertSsse3<S>(source, destination, srcRowBytes, field);
        } else if ((features & kCpuSse2) != 0) {
            crossConvert<S, Isa::kSse2>(source, destination, srcRowBytes, field);
        } else {
            crossConvert<S, Isa::kScalar>(source, destination, srcRowBytes, field);
        }
    }
    static void Stretch(const void* source, void* destination, int32_t sourceWidth,
                        int32_t srcRowBytes, int32_t height) {
        const uint32_t features = cpuFeatures();
        // There is no AVX2 form of the upsamplers. A spec without a byte or word shuffle still
        // takes this branch, and Line::run then uses the SSE2 gather for its interior.
        if ((features & kCpuSsse3) != 0) {
            upsample<S, Isa::kSsse3>(source, destination, sourceWidth, srcRowBytes, height);
        } else if ((features & kCpuSse2) != 0) {
            upsample<S, Isa::kSse2>(source, destination, sourceWidth, srcRowBytes, height);
        } else {
            upsample<S, Isa::kScalar>(source, destination, sourceWidth, srcRowBytes, height);
        }
    }
};

// A layout other than the two YUV ones is reported as ARGB, so a new layout needs its own arm
// here.
constexpr uint32_t formatOf(Layout l) {
    return l == Layout::kYuv8    ? qmhFormat8BitYUV
           : l == Layout::kYuv10 ? qmhFormat10BitYUV
                                 : qmhFormat8BitARGB;
}

// The converting kernels carry kRgb32 as their source layout, which formatOf would report as ARGB;
// their input is 'BGRA', so convert is tested first.
constexpr uint32_t sourceFormatOf(const Spec& s) {
    return s.convert != Convert::kNone ? qmhFormat8BitBGRA : formatOf(s.source);
}

// The exported function chooses its path on each call, while the reference and vector slots each
// hold one fixed path, which lets a caller run and compare them separately. The name is kept as a
// view, so it must outlive the table; the macros pass string literals.
template <const Spec& S>
KernelEntry FieldEntry(std::string_view name, FieldConversionKernel exported, uint32_t bytes) {
    KernelEntry e{};
    e.info = {name,
              KernelForm::kField,
              formatOf(S.source),
              S.sourceWidth,
              S.sourceHeight,
              formatOf(S.destination),
              1920,
              1080,
              bytes,
              LineRule::kFirstLine};
    e.exported.field = exported;
    e.reference.field = crossConvert<S, Isa::kScalar>;
    e.vector[size_t(VectorPath::kSse2)].field = crossConvert<S, Isa::kSse2>;
    e.vector[size_t(VectorPath::kSsse3)].field = crossConvertSsse3<S>;
    // Where there is no AVX2 form the slot keeps the value it got from e{}.
    if constexpr (CrossLineAvx2<S>::kAvailable) {
        e.vector[size_t(VectorPath::kAvx2)].field = crossConvertAvx2<S>;
    }
    e.description = &S;
    return e;
}

template <const Spec& S>
KernelEntry UpsampleEntry(std::string_view name, UpsampleConversionKernel exported) {
    KernelEntry e{};
    // The zeros stand for sizes that are not fixed: width, height and byte count depend on the
    // arguments of each call.
    e.info = {name, KernelForm::kUpsample, sourceFormatOf(S), 0, 0, formatOf(S.destination), 0, 0,
              0,    LineRule::kRows};
    e.exported.upsample = exported;
    e.reference.upsample = upsample<S, Isa::kScalar>;
    e.vector[size_t(VectorPath::kSse2)].upsample = upsample<S, Isa::kSse2>;
    e.vector[size_t(VectorPath::kSsse3)].upsample = upsample<S, Isa::kSsse3>;
    e.description = &S;
    return e;
}

}  // namespace
}  // namespace qmh::kernels::twotap

// Each kernel from its line of KernelList.h.
#define QMH_TWO_TAP_DEFINE_Field(name, spec, bytes)                                            \
    static_assert(                                                                             \
        qmh::kernels::twotap::outputRowBytes(qmh::kernels::twotap::spec, 0) * 1080 == (bytes), \
        #name ": not the bytes stated");                                                       \
    extern "C" void name(QMH_KERNEL_PARAMETERS_Field) {                                        \
        qmh::kernels::twotap::Kernel<qmh::kernels::twotap::spec>::Cross(source, destination,   \
                                                                        srcRowBytes, field);   \
    }
// The byte count is ignored here: output size depends on the width and height passed, so there is
// nothing to check at compile time.
#define QMH_TWO_TAP_DEFINE_Upsample(name, spec, bytes)                     \
    extern "C" void name(QMH_KERNEL_PARAMETERS_Upsample) {                 \
        qmh::kernels::twotap::Kernel<qmh::kernels::twotap::spec>::Stretch( \
            source, destination, sourceWidth, srcRowBytes, height);        \
    }
// Pastes the form onto the macro name, so an entry in the list must say exactly Field or Upsample;
// another word gives an undefined macro and a build error.
#define QMH_TWO_TAP_DEFINE(form, name, spec, bytes) QMH_TWO_TAP_DEFINE_##form(name, spec, bytes)
QMH_TWO_TAP_KERNELS(QMH_TWO_TAP_DEFINE)

#define QMH_TWO_TAP_ENTRY_Field(name, spec, bytes) FieldEntry<spec>(#name, ::name, bytes),
#define QMH_TWO_TAP_ENTRY_Upsample(name, spec, bytes) UpsampleEntry<spec>(#name, ::name),
#define QMH_TWO_TAP_ENTRY(form, name, spec, bytes) QMH_TWO_TAP_ENTRY_##form(name, spec, bytes)

namespace qmh::kernels {

// The table is built on the first call and lives until the program ends, so the returned span
// stays valid; the language makes that first initialization thread-safe.
std::span<const KernelEntry> twoTapKernels() {
    using namespace twotap;
    // Expanding the same list that defined the functions keeps the table and the exports in step:
    // a kernel added to the list gets both.
    static const KernelEntry kEntries[] = {QMH_TWO_TAP_KERNELS(QMH_TWO_TAP_ENTRY)};
    return kEntries;
}

}  // namespace qmh::kernels
