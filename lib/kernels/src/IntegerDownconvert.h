// The integer-weight down-converters of '2vuy' pictures (1440- and 1280-wide interlaced
// frames, 540-line pictures, and the field converters from 960x720, 640x360 and 480x360):
// one description per kernel, one scalar reference that follows the arithmetic step by
// step, and the SSE2/SSSE3 and AVX2 routines instantiated from the same description.
//
// Per output line: a few source rows with small integer weights (from one of three rules),
// the weighted byte sums put through a colour matrix that also removes the weights' gain,
// kept as 16-bit values with 8 fraction bits in an intermediate row, and a horizontal
// resampler with small integer weights from that row into the line.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kernels/KernelTable.h"

namespace qmh::kernels::integer {

// The colour matrix (BT.709 to BT.601) with the vertical gain folded in. For a pixel pair's
// sums Cb, Y0, Cr, Y1: luma (g*Y + a*Cb + b*Cr + oy) >> shift, Cb (c1*Cb + c2*Cr + ocb) >>
// shift, Cr (d1*Cb + d2*Cr + ocr) >> shift; each saturated to int16 and offset by 32768.
struct ColourSet {
    int16_t g, a, b;
    int32_t oy;
    int16_t c1, c2;
    int32_t ocb;
    int16_t d1, d2;
    int32_t ocr;
    int shift;
};

// The sets by vertical gain S (weights of a line summing to S, shift 10) ...
inline constexpr ColourSet kGain12 = {21845,     2169,  4188,  -43319148, 21624, -2417,
                                      -29501100, -1583, 21483, -30566237, 10};
inline constexpr ColourSet kGain20 = {13107,     1302, 2513,  -43319148, 12974, -1450,
                                      -29501100, -950, 12890, -30566237, 10};
inline constexpr ColourSet kGain40 = {6553,      651,  1256, -43319148, 6487, -725,
                                      -29501100, -475, 6445, -30566237, 10};
inline constexpr ColourSet kGain60 = {4369,      434,  838,  -43319148, 4325, -483,
                                      -29501100, -317, 4297, -30566237, 10};
inline constexpr ColourSet kGain80 = {3276,      325,  628,  -43319148, 3244, -363,
                                      -29501100, -237, 3222, -30566237, 10};
// ... and the box filters' sets 1 to 5 (sets 2 and 3 are the gains 40 and 20).
inline constexpr ColourSet kSet1 = {4096,    407,  785,  -1353723, 4054, -453,
                                    -921909, -297, 4028, -955195,  5};
inline constexpr ColourSet kSet2 = kGain40;
inline constexpr ColourSet kSet3 = kGain20;
inline constexpr ColourSet kSet4 = {16384,    1627,  3141,  -2707447, 16218, -1813,
                                    -1843819, -1187, 16112, -1910390, 6};
inline constexpr ColourSet kSet5 = {819, 81, 157, -676862, 811, -91, -460955, -59, 806, -477597, 4};

// Horizontal resampling of one sequence (the luma, the Cb or the Cr values of a row): blocks
// of `inputs` values make `outputs` samples; sample i of a block is
// (sum of weight[t] * u[first + t]) >> (8 + shift), the weights summing to 2^shift.
struct Resampler {
    static constexpr int kMaxOutputs = 9;
    static constexpr int kTaps = 3;
    int inputs;
    int outputs;
    int shift;
    struct Output {
        int first;
        std::array<uint8_t, kTaps> weight;
    };
    std::array<Output, kMaxOutputs> out;
};

inline constexpr Resampler kFrom1440 = {2, 1, 1, {{{0, {1, 1, 0}}}}};
inline constexpr Resampler kFrom1280 = {16,
                                        9,
                                        4,
                                        {{{0, {9, 7, 0}},
                                          {1, {2, 9, 5}},
                                          {3, {4, 9, 3}},
                                          {5, {6, 9, 1}},
                                          {7, {8, 8, 0}},
                                          {8, {1, 9, 6}},
                                          {10, {3, 9, 4}},
                                          {12, {5, 9, 2}},
                                          {14, {7, 9, 0}}}}};
inline constexpr Resampler kFrom960 = {4, 3, 2, {{{0, {3, 1, 0}}, {1, {2, 2, 0}}, {2, {1, 3, 0}}}}};
inline constexpr Resampler kFrom720 = {1, 1, 0, {{{0, {1, 0, 0}}}}};
// 8 to 9: sample k reads value 7k/8 and the next, stepping 7/8 of a value.
inline constexpr Resampler kFrom640 = {8,
                                       9,
                                       3,
                                       {{{0, {8, 0, 0}},
                                         {0, {1, 7, 0}},
                                         {1, {2, 6, 0}},
                                         {2, {3, 5, 0}},
                                         {3, {4, 4, 0}},
                                         {4, {5, 3, 0}},
                                         {5, {6, 2, 0}},
                                         {6, {7, 1, 0}},
                                         {7, {8, 0, 0}}}}};
inline constexpr Resampler kFrom480 = {2, 3, 1, {{{0, {2, 0, 0}}, {0, {1, 1, 0}}, {1, {2, 0, 0}}}}};

constexpr const Resampler& resamplerFor(int sourceWidth) {
    return sourceWidth == 1440   ? kFrom1440
           : sourceWidth == 1280 ? kFrom1280
           : sourceWidth == 960  ? kFrom960
           : sourceWidth == 720  ? kFrom720
           : sourceWidth == 640  ? kFrom640
                                 : kFrom480;
}

// Where the rows and weights of an output line come from.
enum class VerticalRule {
    // Interlaced 1080-row frames: line j lies in field f = j mod 2 as its line m = j div 2 and
    // reads field rows F + k of field f, F = floor(R m) - 1 + f, weights by phase m mod phases
    // (or, with byField, by field); field rows clamped to the field.
    kFieldPhases,
    // Progressive pictures: line j reads rows floor(R j) - 1 + k, weights by phase j mod
    // phases; rows clamped to the picture.
    kFormula,
    // Box filter of R = B/N: line L covers [B L, B L + B), row r covers [N r, N r + N); each
    // overlapping row weighs its overlap.
    kBoxOverlap,
};

struct Vertical {
    VerticalRule rule;
    int num;  // R = num / den
    int den;
    int phases;
    int taps;
    bool byField;
    std::array<std::array<uint8_t, 5>, 16> weights;  // by phase (or by field)
};

// 1080-row interlaced frames, five taps in one field.
inline constexpr Vertical kFieldPalLetterbox = {
    VerticalRule::kFieldPhases, 5, 2, 2, 5, true, {{{2, 6, 7, 4, 1}, {1, 4, 7, 6, 2}}}};
inline constexpr Vertical kFieldNtscLetterbox = {VerticalRule::kFieldPhases, 3, 1, 1, 5, false,
                                                 {{{1, 3, 4, 3, 1}}}};
inline constexpr Vertical kFieldPalAnamorphic = {VerticalRule::kFieldPhases,
                                                 15,
                                                 8,
                                                 8,
                                                 5,
                                                 false,
                                                 {{{8, 23, 22, 7, 0},
                                                   {1, 10, 23, 20, 6},
                                                   {2, 12, 23, 18, 5},
                                                   {3, 14, 23, 16, 4},
                                                   {4, 16, 23, 14, 3},
                                                   {5, 18, 23, 12, 2},
                                                   {6, 20, 23, 10, 1},
                                                   {7, 22, 23, 8, 0}}}};
inline constexpr Vertical kFieldNtscAnamorphic = {VerticalRule::kFieldPhases,
                                                  20,
                                                  9,
                                                  9,
                                                  5,
                                                  false,
                                                  {{{9, 27, 29, 13, 2},
                                                    {7, 23, 29, 17, 4},
                                                    {5, 19, 29, 21, 6},
                                                    {3, 15, 29, 25, 8},
                                                    {1, 11, 29, 29, 10},
                                                    {8, 25, 29, 15, 3},
                                                    {6, 21, 29, 19, 5},
                                                    {4, 17, 29, 23, 7},
                                                    {2, 13, 29, 27, 9}}}};

// 540-row pictures, four consecutive rows.
inline constexpr Vertical kFormulaPalLetterbox = {
    VerticalRule::kFormula,
    5,
    4,
    4,
    4,
    false,
    {{{4, 9, 6, 1}, {3, 8, 7, 2}, {2, 7, 8, 3}, {1, 6, 9, 4}}}};
inline constexpr Vertical kFormulaNtscLetterbox = {VerticalRule::kFormula,        3, 2, 2, 4, false,
                                                   {{{2, 5, 4, 1}, {1, 4, 5, 2}}}};
constexpr Vertical formulaPalAnamorphic() {
    Vertical v = {VerticalRule::kFormula, 15, 16, 16, 4, false, {}};
    v.weights[0] = {15, 30, 15, 0, 0};
    for (int p = 1; p < 16; ++p) {
        v.weights[size_t(p)] = {uint8_t(p), uint8_t(15 + p), uint8_t(30 - p), uint8_t(15 - p), 0};
    }
    return v;
}
inline constexpr Vertical kFormulaPalAnamorphic = formulaPalAnamorphic();
constexpr Vertical formulaNtscAnamorphic() {
    Vertical v = {VerticalRule::kFormula, 10, 9, 9, 4, false, {}};
    for (int p = 0; p < 9; ++p) {
        v.weights[size_t(p)] = {uint8_t(9 - p), uint8_t(19 - p), uint8_t(11 + p), uint8_t(1 + p),
                                0};
    }
    return v;
}
inline constexpr Vertical kFormulaNtscAnamorphic = formulaNtscAnamorphic();

// Box filters of B rows to N lines.
constexpr Vertical box(int rows, int lines) {
    return {VerticalRule::kBoxOverlap, rows, lines, 1, 0, false, {}};
}
inline constexpr Vertical kBox2To1 = box(2, 1);
inline constexpr Vertical kBox1To1 = box(1, 1);
inline constexpr Vertical kBox40To27 = box(40, 27);
inline constexpr Vertical kBox20To27 = box(20, 27);
inline constexpr Vertical kBox5To8 = box(5, 8);
inline constexpr Vertical kBox5To6 = box(5, 6);
inline constexpr Vertical kBox5To4 = box(5, 4);
inline constexpr Vertical kBox5To3 = box(5, 3);

// Which lines one call produces, top to bottom.
enum class Lines {
    kPicture,         // every line (frame form); the scratch begins at the line in work
    kFieldOddFirst,   // field f: 1-f, 3-f, ...; the scratch lies past the picture
    kFieldEvenFirst,  // field f: f, f+2, ...
};

struct Spec {
    int sourceWidth;
    int sourceHeight;
    int lines;
    Lines order;
    const Vertical* vertical;
    const ColourSet* colour;
    const Resampler* horizontal;
};

inline constexpr int kOutputWidth = 720;
inline constexpr int kLineBytes = 2 * kOutputWidth;
inline constexpr int kMaxTaps = 5;

// Bytes of the intermediate row: 16-bit luma, Cb and Cr values of every source pixel.
constexpr int intermediateBytes(const Spec& s) {
    return 4 * s.sourceWidth;
}
// Where the intermediate row of line `line` begins.
constexpr uint32_t intermediateOffset(const Spec& s, int line) {
    return uint32_t(kLineBytes) * uint32_t(s.order == Lines::kPicture ? line : s.lines);
}
// Bytes from the destination that a call may write.
constexpr uint32_t destinationBytes(const Spec& s) {
    return intermediateOffset(s, s.order == Lines::kPicture ? s.lines - 1 : 0) +
           uint32_t(intermediateBytes(s));
}

constexpr int floorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
constexpr int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The source rows and weights of output line `line`; returns their number.
constexpr int lineTaps(const Spec& s, int line, int (&rows)[kMaxTaps], int (&weights)[kMaxTaps]) {
    const Vertical& v = *s.vertical;
    switch (v.rule) {
        case VerticalRule::kFieldPhases: {
            const int f = line % 2, m = line / 2;
            const int first = floorDiv(v.num * m, v.den) - 1 + f;
            const int lastFieldRow = s.sourceHeight / 2 - 1;
            const auto& w = v.weights[size_t(v.byField ? f : m % v.phases)];
            for (int k = 0; k < v.taps; ++k) {
                rows[k] = 2 * clamp(first + k, 0, lastFieldRow) + f;
                weights[k] = w[size_t(k)];
            }
            return v.taps;
        }
        case VerticalRule::kFormula: {
            const int first = floorDiv(v.num * line, v.den) - 1;
            const auto& w = v.weights[size_t(line % v.phases)];
            for (int k = 0; k < v.taps; ++k) {
                rows[k] = clamp(first + k, 0, s.sourceHeight - 1);
                weights[k] = w[size_t(k)];
            }
            return v.taps;
        }
        case VerticalRule::kBoxOverlap: {
            const int b = v.num, n = v.den;
            const int start = b * line, end = b * line + b;
            int count = 0;
            for (int r = start / n; n * r < end; ++r) {
                const int lo = n * r > start ? n * r : start;
                const int hi = n * r + n < end ? n * r + n : end;
                rows[count] = r;
                weights[count] = hi - lo;
                ++count;
            }
            return count;
        }
    }
    return 0;
}

// Output line produced i-th by a call; -1 past the last.
constexpr int nthLine(const Spec& s, int field, int i) {
    const int line = s.order == Lines::kPicture         ? i
                     : s.order == Lines::kFieldOddFirst ? 1 - field + 2 * i
                                                        : field + 2 * i;
    return line >= 0 && line < s.lines ? line : -1;
}

// The scalar reference: the arithmetic literally, with the intermediate row in the
// destination.
void reference(const Spec& spec, const void* source, void* destination, int32_t srcRowBytes,
               int32_t field);

// Sum of the vertical weights of a line, the gain the colour set removes.
constexpr int lineGain(const Spec& s, int line) {
    int rows[kMaxTaps] = {}, weights[kMaxTaps] = {};
    const int n = lineTaps(s, line, rows, weights);
    int sum = 0;
    for (int k = 0; k < n; ++k) {
        sum += weights[k];
    }
    return sum;
}

}  // namespace qmh::kernels::integer

namespace qmh::kernels {
// The family's registry entries.
std::span<const KernelEntry> integerDownconvertKernels();
}  // namespace qmh::kernels
