// Down-conversion of interlaced 1920x1080 '2vuy', 'v210' and RGB32 frames to the four
// standard-definition pictures: a field-preserving vertical polyphase filter, a six-tap
// three-phase horizontal filter (1920 to 720) and, for Y'CbCr, BT.709 to BT.601 colours.
#include <span>

#include "PolyphaseKernel.h"

namespace qmh::kernels {
namespace {

// 1920 to 720: output n reads inputs ceil(8n/3) - 4 .. + 5 of its plane.
constexpr HorizontalFilter kHorizontal8 = {3,
                                           8,
                                           6,
                                           {-4, -1, 2},
                                           {{{50, 2101, 9509, 13586, 6610, 912},
                                             {300, 4017, 12067, 12067, 4017, 300},
                                             {912, 6610, 13586, 9509, 2101, 50}}},
                                           67,
                                           7};
// Each weight is the 8-bit one divided by 32 and rounded: 13586 / 32 = 424.6 becomes 425. The
// start offsets repeat every 8 inputs, so output 4 is phase 1 of the second group and starts at 8
// - 1 = 7, which equals ceil(32 / 3) - 4.
constexpr HorizontalFilter kHorizontal10 = {
    3,
    8,
    6,
    {-4, -1, 2},
    {{{2, 66, 297, 425, 207, 29}, {9, 126, 377, 377, 126, 9}, {29, 207, 425, 297, 66, 2}}},
    0,
    0};

// Vertical tables: taps two rows apart, in one field. PAL lines read rows of their own
// parity, NTSC lines rows of the other parity.
namespace pal_letterbox_8 {
// NOLINTBEGIN(readability-identifier-naming)
constexpr int32_t VertSources[] = {-4, -1, 0, 3};
constexpr int16_t kByPhase[4][5] = {
    {11, 72, 116, 52, 5}, {21, 91, 107, 35, 2}, {2, 35, 107, 91, 21}, {5, 52, 116, 72, 11}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace pal_letterbox_8
namespace pal_letterbox_10 {
constexpr int32_t VertSources[] = {-4, -1, 0, 3};
// The 8-bit weights divided by 4 and rounded so that each phase still totals 64; a weight of 2
// drops to 0.
constexpr int16_t kByPhase[4][5] = {
    {3, 18, 29, 13, 1}, {5, 23, 27, 9, 0}, {0, 9, 27, 23, 5}, {1, 13, 29, 18, 3}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace pal_letterbox_10

namespace pal_anamorphic_8 {
// A field line advances 3.75 rows on average, but its start must keep its parity. Even lines
// therefore start at -4, 0, 4, 8, 10, 14, 18 and 22: one step of 2 among steps of 4, and 26 opens
// the next block.
constexpr int32_t VertSources[] = {-4, -3, 0, 1, 4, 5, 8, 9, 10, 13, 14, 17, 18, 21, 22, 25};
constexpr int16_t kByPhase[16][5] = {
    {9, 65, 115, 60, 7},  {2, 33, 104, 93, 24}, {13, 75, 113, 50, 5}, {3, 42, 109, 84, 18},
    {18, 84, 109, 42, 3}, {5, 50, 113, 75, 13}, {24, 93, 104, 33, 2}, {7, 60, 115, 65, 9},
    {1, 30, 101, 97, 27}, {11, 70, 114, 55, 6}, {3, 37, 107, 88, 21}, {15, 79, 112, 46, 4},
    {4, 46, 112, 79, 15}, {21, 88, 107, 37, 3}, {6, 55, 114, 70, 11}, {27, 97, 101, 30, 1}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace pal_anamorphic_8
namespace pal_anamorphic_10 {
constexpr int32_t VertSources[] = {-4, -1, 0, 3, 4, 7, 8, 11, 12, 13, 16, 17, 20, 21, 24, 25};
constexpr int16_t kByPhase[16][4] = {
    {0, 14, 38, 12}, {4, 32, 26, 2},  {0, 18, 37, 9},  {6, 35, 22, 1},
    {1, 22, 35, 6},  {9, 37, 18, 0},  {2, 26, 32, 4},  {12, 38, 14, 0},
    {3, 30, 28, 3},  {0, 16, 38, 10}, {5, 34, 24, 1},  {1, 20, 36, 7},
    {7, 36, 20, 1},  {1, 24, 34, 5},  {10, 38, 16, 0}, {3, 28, 30, 3}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace pal_anamorphic_10

namespace ntsc_letterbox_8 {
constexpr int32_t VertSources[] = {-5, -2};
// Both phases are equal because 6 rows make 2 lines: each line lies exactly 3 rows below the one
// before, at the same position relative to its taps.
constexpr int16_t kByPhase[2][6] = {{11, 50, 91, 75, 26, 3}, {11, 50, 91, 75, 26, 3}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace ntsc_letterbox_8
namespace ntsc_letterbox_10 {
constexpr int32_t VertSources[] = {-5, -2};
constexpr int16_t kByPhase[2][6] = {{3, 12, 23, 19, 6, 1}, {3, 12, 23, 19, 6, 1}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace ntsc_letterbox_10

namespace ntsc_anamorphic_8 {
// Lines of one field are 40 / 9 = 4.44 rows apart, so their starts step by 4 or, to catch up, by
// 6: -3, 1, 5, 11.
constexpr int32_t VertSources[] = {-3, 0,  1,  4,  5,  8,  11, 12, 15,
                                   16, 19, 22, 23, 26, 29, 30, 33, 34};
constexpr int16_t kByPhase[18][4] = {
    {23, 109, 104, 20}, {54, 129, 67, 6},  {12, 89, 121, 34}, {34, 121, 89, 12},  {6, 67, 129, 54},
    {20, 104, 109, 23}, {49, 127, 73, 7},  {10, 84, 123, 39}, {30, 117, 94, 15},  {5, 62, 129, 60},
    {17, 100, 113, 26}, {44, 125, 78, 9},  {9, 78, 125, 44},  {26, 113, 100, 17}, {60, 129, 62, 5},
    {15, 94, 117, 30},  {39, 123, 84, 10}, {7, 73, 127, 49}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace ntsc_anamorphic_8
namespace ntsc_anamorphic_10 {
constexpr int32_t VertSources[] = {-3, 0,  1,  4,  5,  8,  11, 12, 15,
                                   16, 19, 22, 23, 26, 29, 30, 33, 34};
// Quarters of the 8-bit weights, with roundings chosen to keep the total: 54, 129, 67 and 6 give
// 13.5, 32.25, 16.75 and 1.5, stored as 14, 32, 17 and 1. Rounding the last one up would make 65.
constexpr int16_t kByPhase[18][4] = {
    {6, 27, 26, 5}, {14, 32, 17, 1}, {3, 22, 30, 9},  {9, 30, 22, 3}, {1, 17, 32, 14},
    {5, 26, 27, 6}, {12, 32, 18, 2}, {2, 21, 31, 10}, {7, 29, 24, 4}, {1, 16, 32, 15},
    {4, 25, 28, 7}, {11, 31, 20, 2}, {2, 20, 31, 11}, {7, 28, 25, 4}, {15, 32, 16, 1},
    {4, 24, 29, 7}, {10, 31, 21, 2}, {2, 18, 32, 12}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
// NOLINTEND(readability-identifier-naming)
}  // namespace ntsc_anamorphic_10

// Every phase of a vertical table must keep a flat picture flat.
template <int P, int T>
constexpr bool phasesSumTo(const int16_t (&byPhase)[P][T], int sum) {
    for (int p = 0; p < P; ++p) {
        int s = 0;
        for (int k = 0; k < T; ++k) {
            s += byPhase[p][k];
        }
        // One wrong phase is enough to fail the build through the assertions below, since lines of
        // that phase would come out brighter or darker than their neighbours.
        if (s != sum) {
            return false;
        }
    }
    return true;
}
// With these totals a full-scale flat input stays within 16 unsigned bits: 255 * 256 = 65280 for
// 8-bit samples and 1023 * 64 = 65472 for 10-bit ones.
static_assert(phasesSumTo(pal_letterbox_8::kByPhase, 256) &&
              phasesSumTo(pal_anamorphic_8::kByPhase, 256) &&
              phasesSumTo(ntsc_letterbox_8::kByPhase, 256) &&
              phasesSumTo(ntsc_anamorphic_8::kByPhase, 256));
static_assert(phasesSumTo(pal_letterbox_10::kByPhase, 64) &&
              phasesSumTo(pal_anamorphic_10::kByPhase, 64) &&
              phasesSumTo(ntsc_letterbox_10::kByPhase, 64) &&
              phasesSumTo(ntsc_anamorphic_10::kByPhase, 64));

// P is checked against the source rows and P * T against the coefficient count, so a table of the
// wrong shape doesn't compile. The result points into the coefficient table, which therefore needs
// static storage.
template <int P, int T>
constexpr VerticalFilter vertical(int rowsPerBlock, const int32_t (&sources)[P],
                                  const std::array<int16_t, P * T>& coefficients) {
    return {P, rowsPerBlock, T, 2, sources, coefficients.data()};
}

// The whole picture in one call, the scratch starting at the last line (produced last).
constexpr PolyphaseSpec spec(SampleLayout layout, int lines, VerticalFilter vertical) {
    // The scratch offset relies on an even line count: only then is the last line an odd one and,
    // with even lines made first, the last produced. For 576 lines of '2vuy' at 1440 bytes it is
    // 1440 * 575 = 828000.
    const bool yuv = layout != SampleLayout::kRgb32;
    return {layout,
            1920,
            1080,
            720,
            lines,
            LineOrder::kEvenThenOdd,
            vertical,
            layout == SampleLayout::kYuv10 ? kHorizontal10 : kHorizontal8,
            yuv ? ColourConversion::kBt709To601 : ColourConversion::kNone,
            uint32_t(lineBytes(layout, 720) * (lines - 1))};
}

// Rows per block must divide 1080: 108 blocks of 10 rows, 4 lines each, give 432 lines.
constexpr VerticalFilter kPalLetterbox8 =
    vertical<4, 5>(10, pal_letterbox_8::VertSources, pal_letterbox_8::VertCoefficients);
constexpr VerticalFilter kPalLetterbox10 =
    vertical<4, 5>(10, pal_letterbox_10::VertSources, pal_letterbox_10::VertCoefficients);
// 36 blocks of 30 rows, 16 lines each, give 576 lines.
constexpr VerticalFilter kPalAnamorphic8 =
    vertical<16, 5>(30, pal_anamorphic_8::VertSources, pal_anamorphic_8::VertCoefficients);
constexpr VerticalFilter kPalAnamorphic10 =
    vertical<16, 4>(30, pal_anamorphic_10::VertSources, pal_anamorphic_10::VertCoefficients);
// 180 blocks of 6 rows, 2 lines each, give 360 lines.
constexpr VerticalFilter kNtscLetterbox8 =
    vertical<2, 6>(6, ntsc_letterbox_8::VertSources, ntsc_letterbox_8::VertCoefficients);
constexpr VerticalFilter kNtscLetterbox10 =
    vertical<2, 6>(6, ntsc_letterbox_10::VertSources, ntsc_letterbox_10::VertCoefficients);
// 27 blocks of 40 rows, 18 lines each, give 486 lines.
constexpr VerticalFilter kNtscAnamorphic8 =
    vertical<18, 4>(40, ntsc_anamorphic_8::VertSources, ntsc_anamorphic_8::VertCoefficients);
constexpr VerticalFilter kNtscAnamorphic10 =
    vertical<18, 4>(40, ntsc_anamorphic_10::VertSources, ntsc_anamorphic_10::VertCoefficients);

}  // namespace
}  // namespace qmh::kernels

// Each kernel from its line of KernelList.h; RGB32 uses the '2vuy' tables of the same target.
#define QMH_DOWNCONVERT_1920x1080(form, name, layout, lines, vertical, bytes) \
    QMH_POLYPHASE_KERNEL(form, name, spec(SampleLayout::k##layout, lines, k##vertical), bytes)
QMH_DOWNCONVERT_1920x1080_KERNELS(QMH_DOWNCONVERT_1920x1080);

namespace qmh::kernels {

std::span<const KernelEntry> downconvert1920x1080Kernels() {
    // Built from the same list as the kernels above, so an added list line reaches both. The array
    // is static because the returned span only refers to it.
    static const KernelEntry kEntries[] = {QMH_DOWNCONVERT_1920x1080_KERNELS(QMH_POLYPHASE_ENTRY)};
    return kEntries;
}

}  // namespace qmh::kernels
