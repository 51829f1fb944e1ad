// Field down-conversion of progressive 1280x720 '2vuy', 'v210' and RGB32 frames: one call
// makes one field of a standard-definition picture, so two frames make one interlaced
// picture. A vertical polyphase filter on consecutive rows, a four-tap nine-phase horizontal
// filter (1280 to 720) and, for Y'CbCr, BT.709 to BT.601 colours.
#include <span>

#include "PolyphaseKernel.h"

namespace qmh::kernels {
namespace {

// 16 inputs to 9 outputs a block; output n is centred on input (32n - 5) / 18.
constexpr std::array<int16_t, HorizontalFilter::kMaxPhases> kTapOffsets = {-2, 0, 2,  4, 5,
                                                                           7,  9, 11, 12};
// Q15 weights: the 8-bit '2vuy' and RGB32 kernels.
namespace q15 {
// NOLINTBEGIN(readability-identifier-naming)
constexpr HorizontalFilter HorzCoefficients = {9,
                                               16,
                                               4,
                                               kTapOffsets,
                                               {{{318, 10989, 18854, 2607},
                                                 {1070, 15314, 15314, 1070},
                                                 {2607, 18854, 10989, 318},
                                                 {5205, 20612, 6920, 31},
                                                 {134, 8869, 20002, 3763},
                                                 {617, 13180, 17251, 1720},
                                                 {1720, 17251, 13180, 617},
                                                 {3763, 20002, 8869, 134},
                                                 {31, 6920, 20612, 5205}}},
                                               66,
                                               7};
}  // namespace q15
// Q10 weights: the 'v210' kernels.
namespace q10 {
// Each weight is the Q15 one divided by 32 and rounded, so both precisions filter around the same
// positions: 10989 / 32 = 343.4 gives 343 and 2607 / 32 = 81.5 gives 82. The tap offsets are
// shared, so moving one changes both sets of kernels.
constexpr HorizontalFilter HorzCoefficients = {9,
                                               16,
                                               4,
                                               kTapOffsets,
                                               {{{10, 343, 589, 82},
                                                 {33, 479, 479, 33},
                                                 {82, 589, 343, 10},
                                                 {163, 644, 216, 1},
                                                 {4, 277, 625, 118},
                                                 {19, 412, 539, 54},
                                                 {54, 539, 412, 19},
                                                 {118, 625, 277, 4},
                                                 {1, 216, 644, 163}}},
                                               0,
                                               0};
}  // namespace q10

// A phase whose weights sum to the scale passes a flat area at its own level; a phase that is off
// by a little would show as a regular pattern across the columns. The phase and tap counts are
// arguments because the weight array is sized for the largest filter, and its unused entries must
// not be tested.
template <std::size_t P, std::size_t T>
constexpr bool phasesSumTo(const std::array<std::array<uint16_t, T>, P>& w, int phases, int taps,
                           int sum) {
    for (int p = 0; p < phases; ++p) {
        int s = 0;
        for (int t = 0; t < taps; ++t) {
            // Summed in int, since a full Q15 phase reaches 32768: 318 + 10989 + 18854 + 2607.
            s += w[size_t(p)][size_t(t)];
        }
        if (s != sum) {
            return false;
        }
    }
    return true;
}
static_assert(phasesSumTo(q15::HorzCoefficients.weight, 9, 4, 32768));
static_assert(phasesSumTo(q10::HorzCoefficients.weight, 9, 4, 1024));

// Vertical tables: taps on consecutive rows of the progressive frame.
namespace ntsc_anamorphic_8 {
constexpr int32_t VertSources[] = {-1, 0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 15, 17, 18,
                                   20, 21, 23, 24, 26, 27, 29, 30, 32, 33, 35, 36, 38};
// Q8 weights. Phases p and 25 - p mirror each other for p from 0 to 25, as {34, 193, 29} and {29,
// 193, 34} do; phase 26 stands alone. An edit to one phase of a pair belongs in the other too.
constexpr int16_t kByPhase[27][3] = {
    {34, 193, 29}, {2, 135, 119}, {39, 192, 25}, {3, 142, 111}, {44, 190, 22}, {4, 150, 102},
    {50, 188, 18}, {6, 157, 93},  {56, 184, 16}, {7, 164, 85},  {63, 180, 13}, {9, 170, 77},
    {70, 175, 11}, {11, 175, 70}, {77, 170, 9},  {13, 180, 63}, {85, 164, 7},  {16, 184, 56},
    {93, 157, 6},  {18, 188, 50}, {102, 150, 4}, {22, 190, 44}, {111, 142, 3}, {25, 192, 39},
    {119, 135, 2}, {29, 193, 34}, {128, 126, 2}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace ntsc_anamorphic_8
namespace ntsc_anamorphic_10 {
// Q6 weights, about a quarter of the 8-bit table's. Plain rounding does not always keep the sum:
// {4, 150, 102} would give 1 + 38 + 26 = 65, so the last weight here is 25.
constexpr int16_t kByPhase[27][3] = {
    {9, 48, 7},  {0, 34, 30}, {10, 48, 6}, {1, 35, 28}, {11, 48, 5}, {1, 38, 25}, {12, 47, 5},
    {2, 39, 23}, {14, 46, 4}, {2, 41, 21}, {16, 45, 3}, {2, 43, 19}, {17, 44, 3}, {3, 44, 17},
    {19, 43, 2}, {3, 45, 16}, {21, 41, 2}, {4, 46, 14}, {23, 39, 2}, {5, 47, 12}, {25, 38, 1},
    {5, 48, 11}, {28, 35, 1}, {6, 48, 10}, {30, 34, 0}, {7, 48, 9},  {32, 32, 0}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace ntsc_anamorphic_10

namespace pal_anamorphic_8 {
// Four lines from five rows. The last phase starts at row 3 and so names row 5 of the next block,
// but with weight 0; at the bottom of the frame that is row 720, which thus adds nothing.
constexpr int32_t VertSources[] = {-1, 0, 1, 3};
constexpr int16_t kByPhase[4][3] = {{36, 211, 9}, {9, 211, 36}, {0, 164, 92}, {92, 164, 0}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace pal_anamorphic_8
namespace pal_anamorphic_10 {
constexpr int16_t kByPhase[4][3] = {{9, 53, 2}, {2, 53, 9}, {0, 41, 23}, {23, 41, 0}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace pal_anamorphic_10

namespace pal_letterbox_8 {
// Three lines from five rows, mirrored about row 1.5. The outermost taps, rows -2 and 5, have
// weight 0; the four-tap width is needed by the middle line, which weighs rows 0 to 3 as 7, 121,
// 121, 7.
constexpr int32_t VertSources[] = {-2, 0, 2};
constexpr int16_t kByPhase[3][4] = {{0, 68, 161, 27}, {7, 121, 121, 7}, {27, 161, 68, 0}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
}  // namespace pal_letterbox_8
namespace pal_letterbox_10 {
constexpr int16_t kByPhase[3][4] = {{0, 17, 40, 7}, {2, 30, 30, 2}, {7, 40, 17, 0}};
constexpr auto VertCoefficients = tapMajor(kByPhase);
// NOLINTEND(readability-identifier-naming)
}  // namespace pal_letterbox_10

// The letterbox filter has one phase: line L reads five rows from 2L - 2 (Y'CbCr) or from
// 2L - 1 (RGB32, centred one row lower).
namespace ntsc_letterbox {
constexpr int32_t kVertSourcesYuv[] = {-2};
constexpr int32_t kVertSourcesRgb[] = {-1};
constexpr int16_t kByPhase8[1][5] = {{2, 58, 136, 58, 2}};
constexpr int16_t kByPhase10[1][5] = {{1, 14, 34, 14, 1}};
constexpr auto kVertCoefficients8 = tapMajor(kByPhase8);
constexpr auto kVertCoefficients10 = tapMajor(kByPhase10);
}  // namespace ntsc_letterbox

// The overload for the vertical tables, whose extents are deduced from the array: every phase and
// tap present is counted.
template <int P, int T>
constexpr bool phasesSumTo(const int16_t (&byPhase)[P][T], int sum) {
    for (int p = 0; p < P; ++p) {
        int s = 0;
        for (int k = 0; k < T; ++k) {
            s += byPhase[p][k];
        }
        if (s != sum) {
            return false;
        }
    }
    return true;
}
static_assert(phasesSumTo(ntsc_anamorphic_8::kByPhase, 256) &&
              phasesSumTo(pal_anamorphic_8::kByPhase, 256) &&
              phasesSumTo(pal_letterbox_8::kByPhase, 256) &&
              phasesSumTo(ntsc_letterbox::kByPhase8, 256));
static_assert(phasesSumTo(ntsc_anamorphic_10::kByPhase, 64) &&
              phasesSumTo(pal_anamorphic_10::kByPhase, 64) &&
              phasesSumTo(pal_letterbox_10::kByPhase, 64) &&
              phasesSumTo(ntsc_letterbox::kByPhase10, 64));

// T has to be written out by the caller, as it cannot be deduced from the product P * T. The
// filter keeps the address of the coefficients, not a copy, so the tables must have static
// storage.
template <int P, int T>
constexpr VerticalFilter vertical(int rowsPerBlock, const int32_t (&sources)[P],
                                  const std::array<int16_t, P * T>& coefficients) {
    return {P, rowsPerBlock, T, 1, sources, coefficients.data()};
}

constexpr VerticalFilter kNtscAnamorphic8 =
    vertical<27, 3>(40, ntsc_anamorphic_8::VertSources, ntsc_anamorphic_8::VertCoefficients);
// Row positions do not depend on the weight precision, so the 10-bit filters borrow the 8-bit
// tables' sources.
constexpr VerticalFilter kNtscAnamorphic10 =
    vertical<27, 3>(40, ntsc_anamorphic_8::VertSources, ntsc_anamorphic_10::VertCoefficients);
constexpr VerticalFilter kPalAnamorphic8 =
    vertical<4, 3>(5, pal_anamorphic_8::VertSources, pal_anamorphic_8::VertCoefficients);
constexpr VerticalFilter kPalAnamorphic10 =
    vertical<4, 3>(5, pal_anamorphic_8::VertSources, pal_anamorphic_10::VertCoefficients);
constexpr VerticalFilter kPalLetterbox8 =
    vertical<3, 4>(5, pal_letterbox_8::VertSources, pal_letterbox_8::VertCoefficients);
constexpr VerticalFilter kPalLetterbox10 =
    vertical<3, 4>(5, pal_letterbox_8::VertSources, pal_letterbox_10::VertCoefficients);
constexpr VerticalFilter kNtscLetterbox8 =
    vertical<1, 5>(2, ntsc_letterbox::kVertSourcesYuv, ntsc_letterbox::kVertCoefficients8);
constexpr VerticalFilter kNtscLetterbox10 =
    vertical<1, 5>(2, ntsc_letterbox::kVertSourcesYuv, ntsc_letterbox::kVertCoefficients10);
constexpr VerticalFilter kNtscLetterboxRgb =
    vertical<1, 5>(2, ntsc_letterbox::kVertSourcesRgb, ntsc_letterbox::kVertCoefficients8);

// The picture a target has and how its two fields divide it. The documented scratch of the
// PAL targets begins at the last line; the routine keeps it past the picture instead.
struct Target {
    // Lines of both fields together. They must agree with the vertical filter used: 486 lines are
    // 18 blocks of 27, which consume 18 * 40 = 720 rows.
    int lines;
    LineOrder order;
    bool scratchAtLastLine;
};
constexpr Target kNtscAnamorphic = {486, LineOrder::kFieldOddLinesFirst, false};
constexpr Target kNtscLetterbox = {360, LineOrder::kFieldOddLinesFirst, false};
constexpr Target kPalAnamorphic = {576, LineOrder::kFieldEvenLinesFirst, true};
constexpr Target kPalLetterbox = {432, LineOrder::kFieldEvenLinesFirst, true};

// Picks the horizontal weights and the colour step from the layout, but takes the vertical filter
// as given. The caller must pair a 10-bit layout with a Q6 vertical filter and the others with a
// Q8 one; nothing here checks it.
constexpr PolyphaseSpec spec(SampleLayout layout, const Target& target, VerticalFilter vertical) {
    // The last member is the documented scratch offset. With RGB32 lines of 2880 bytes it is 575 *
    // 2880 = 1656000 for a 576-line PAL target and 486 * 2880 = 1399680, the end of the picture,
    // for a 486-line NTSC one.
    const int bytesPerLine = lineBytes(layout, 720);
    return {
        layout,
        1280,
        720,
        720,
        target.lines,
        target.order,
        vertical,
        layout == SampleLayout::kYuv10 ? q10::HorzCoefficients : q15::HorzCoefficients,
        layout == SampleLayout::kRgb32 ? ColourConversion::kNone : ColourConversion::kBt709To601,
        uint32_t(bytesPerLine * (target.scratchAtLastLine ? target.lines - 1 : target.lines))};
}

}  // namespace
}  // namespace qmh::kernels

// The kernel list holds bare names and the k is pasted on here, so a target or filter named in the
// list must exist above as a constant with that prefix.
#define QMH_DOWNCONVERT_1280x720(form, name, layout, target, vertical, bytes) \
    QMH_POLYPHASE_KERNEL(form, name, spec(SampleLayout::k##layout, k##target, k##vertical), bytes)
// Expanded outside the namespace because Kernels.h declares the kernels at global scope.
QMH_DOWNCONVERT_1280x720_KERNELS(QMH_DOWNCONVERT_1280x720);

namespace qmh::kernels {

// The same list that defines the kernels builds their entries, so a kernel added to it gets both.
// The array is built on the first call and lives until the program ends, which keeps the returned
// span valid.
std::span<const KernelEntry> downconvert1280x720Kernels() {
    static const KernelEntry kEntries[] = {QMH_DOWNCONVERT_1280x720_KERNELS(QMH_POLYPHASE_ENTRY)};
    return kEntries;
}

}  // namespace qmh::kernels
