// Worked numbers of the integer-weight down-converters: the rows and weights of lines at the
// edges and inside, flat pictures through every kernel (their documented levels), the
// horizontal resamplers' fixed positions, the lines each field call writes, bottom-up
// sources, and pictures that saturate the matrix. Each picture is made by the reference and
// by the exported kernel on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "IntegerDownconvert.h"
#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

using integer::kMaxTaps;
using integer::lineTaps;

// Tests a family of integer-weight down-converters at two levels. The first tests ask lineTaps
// which source rows and weights make one output line, and compare them with worked tables and
// per-target weight sums. The others look a kernel up by name, build a source picture (flat,
// patterned by column, noise or saturating blocks), convert it by the reference and by the
// exported or vector functions, and compare only the picture bytes of the destination. Kernels are
// found by exact name; an unknown name throws here, which fails the running test instead of
// dereferencing null.
const KernelEntry& entry(const std::string& name) {
    const KernelEntry* e = findEntry(name);
    if (e == nullptr) {
        throw std::runtime_error("no such kernel: " + name);
    }
    return *e;
}
// The cast is unchecked, so pass only names whose entry describes itself with an integer::Spec, as
// the names from family() do. Another kernel's description would be read as the wrong type.
const integer::Spec& specOf(const std::string& name) {
    return *static_cast<const integer::Spec*>(entry(name).description);
}

// The 32 kernels of the family, by name.
std::vector<std::string> family() {
    std::vector<std::string> names;
    for (const char* size : {"1440x1080", "1280x1080", "960x540", "720x540", "640x540", "960x720",
                             "640x360", "480x360"}) {
        for (const char* target :
             {"PAL_Letterbox", "PAL_Anamorphic", "NTSC_Letterbox", "NTSC_Anamorphic"}) {
            names.push_back(std::string("Downconvert_") + size + "_2vuy_to_" + target + "_Vector");
        }
    }
    return names;
}

// ---- Rows and weights ------------------------------------------------------------------

struct TapsCase {
    // The middle of the kernel name; the test adds "Downconvert_" and "_Vector" around it.
    const char* kernel;
    int line;
    // Source rows in tap order. A row may repeat: a tap that falls above or below the picture is
    // moved to the nearest row it may read, and keeps its own weight.
    std::vector<int> rows;
    // weights[i] belongs to rows[i]. They are raw integers, not normalised: 1, 3, 4, 3, 1 adds up
    // to 12, and that sum is the gain to be divided out later.
    std::vector<int> weights;
};

TEST(IntegerDownconvertTest, RowsAndWeightsOfWorkedLines) {
    const TapsCase cases[] = {
        // Interlaced 1080-row frames: five taps in one field.
        {"1440x1080_2vuy_to_NTSC_Letterbox", 10, {28, 30, 32, 34, 36}, {1, 3, 4, 3, 1}},
        {"1280x1080_2vuy_to_NTSC_Letterbox", 0, {0, 0, 2, 4, 6}, {1, 3, 4, 3, 1}},
        {"1440x1080_2vuy_to_NTSC_Letterbox", 358, {1072, 1074, 1076, 1078, 1078}, {1, 3, 4, 3, 1}},
        {"1440x1080_2vuy_to_NTSC_Letterbox", 359, {1075, 1077, 1079, 1079, 1079}, {1, 3, 4, 3, 1}},
        {"1440x1080_2vuy_to_PAL_Letterbox", 0, {0, 0, 2, 4, 6}, {2, 6, 7, 4, 1}},
        {"1440x1080_2vuy_to_PAL_Letterbox", 1, {1, 3, 5, 7, 9}, {1, 4, 7, 6, 2}},
        {"1440x1080_2vuy_to_PAL_Letterbox", 2, {2, 4, 6, 8, 10}, {2, 6, 7, 4, 1}},
        {"1280x1080_2vuy_to_PAL_Letterbox", 3, {5, 7, 9, 11, 13}, {1, 4, 7, 6, 2}},
        {"1440x1080_2vuy_to_PAL_Letterbox", 430, {1072, 1074, 1076, 1078, 1078}, {2, 6, 7, 4, 1}},
        {"1440x1080_2vuy_to_PAL_Letterbox", 431, {1075, 1077, 1079, 1079, 1079}, {1, 4, 7, 6, 2}},
        {"1440x1080_2vuy_to_PAL_Anamorphic", 16, {28, 30, 32, 34, 36}, {8, 23, 22, 7, 0}},
        {"1440x1080_2vuy_to_PAL_Anamorphic", 17, {31, 33, 35, 37, 39}, {8, 23, 22, 7, 0}},
        {"1440x1080_2vuy_to_PAL_Anamorphic",
         573,
         {1073, 1075, 1077, 1079, 1079},
         {6, 20, 23, 10, 1}},
        {"1440x1080_2vuy_to_PAL_Anamorphic",
         574,
         {1074, 1076, 1078, 1078, 1078},
         {7, 22, 23, 8, 0}},
        {"1280x1080_2vuy_to_PAL_Anamorphic",
         575,
         {1077, 1079, 1079, 1079, 1079},
         {7, 22, 23, 8, 0}},
        {"1440x1080_2vuy_to_NTSC_Anamorphic", 8, {14, 16, 18, 20, 22}, {1, 11, 29, 29, 10}},
        {"1440x1080_2vuy_to_NTSC_Anamorphic", 9, {17, 19, 21, 23, 25}, {1, 11, 29, 29, 10}},
        {"1440x1080_2vuy_to_NTSC_Anamorphic", 10, {20, 22, 24, 26, 28}, {8, 25, 29, 15, 3}},
        {"1280x1080_2vuy_to_NTSC_Anamorphic", 11, {23, 25, 27, 29, 31}, {8, 25, 29, 15, 3}},
        {"1440x1080_2vuy_to_NTSC_Anamorphic",
         484,
         {1072, 1074, 1076, 1078, 1078},
         {2, 13, 29, 27, 9}},
        {"1440x1080_2vuy_to_NTSC_Anamorphic",
         485,
         {1075, 1077, 1079, 1079, 1079},
         {2, 13, 29, 27, 9}},
        // 540-row pictures: four consecutive rows.
        {"960x540_2vuy_to_PAL_Letterbox", 5, {5, 6, 7, 8}, {3, 8, 7, 2}},
        {"720x540_2vuy_to_PAL_Letterbox", 0, {0, 0, 1, 2}, {4, 9, 6, 1}},
        {"640x540_2vuy_to_PAL_Letterbox", 431, {537, 538, 539, 539}, {1, 6, 9, 4}},
        {"960x540_2vuy_to_NTSC_Anamorphic", 9, {9, 10, 11, 12}, {9, 19, 11, 1}},
        {"960x540_2vuy_to_NTSC_Anamorphic", 485, {537, 538, 539, 539}, {1, 11, 19, 9}},
        {"720x540_2vuy_to_NTSC_Letterbox", 359, {537, 538, 539, 539}, {1, 4, 5, 2}},
        {"640x540_2vuy_to_PAL_Anamorphic", 0, {0, 0, 1, 2}, {15, 30, 15, 0}},
        {"640x540_2vuy_to_PAL_Anamorphic", 1, {0, 0, 1, 2}, {1, 16, 29, 14}},
        {"640x540_2vuy_to_PAL_Anamorphic", 15, {13, 14, 15, 16}, {15, 30, 15, 0}},
        {"640x540_2vuy_to_PAL_Anamorphic", 16, {14, 15, 16, 17}, {15, 30, 15, 0}},
        {"640x540_2vuy_to_PAL_Anamorphic", 17, {14, 15, 16, 17}, {1, 16, 29, 14}},
        {"960x540_2vuy_to_PAL_Anamorphic", 574, {537, 538, 539, 539}, {14, 29, 16, 1}},
        {"960x540_2vuy_to_PAL_Anamorphic", 575, {538, 539, 539, 539}, {15, 30, 15, 0}},
        // Box filters: rows overlapping the line, weighted by the overlap.
        {"960x720_2vuy_to_NTSC_Letterbox", 7, {14, 15}, {1, 1}},
        {"960x720_2vuy_to_NTSC_Anamorphic", 0, {0, 1}, {27, 13}},
        {"960x720_2vuy_to_NTSC_Anamorphic", 1, {1, 2}, {14, 26}},
        {"960x720_2vuy_to_NTSC_Anamorphic", 2, {2, 3, 4}, {1, 27, 12}},
        {"960x720_2vuy_to_NTSC_Anamorphic", 13, {19, 20}, {20, 20}},
        {"960x720_2vuy_to_NTSC_Anamorphic", 26 + 27, {38 + 40, 39 + 40}, {13, 27}},
        {"960x720_2vuy_to_NTSC_Anamorphic", 485, {718, 719}, {13, 27}},
        {"640x360_2vuy_to_NTSC_Anamorphic", 0, {0}, {20}},
        {"480x360_2vuy_to_NTSC_Anamorphic", 1, {0, 1}, {7, 13}},
        {"640x360_2vuy_to_NTSC_Anamorphic", 2, {1, 2}, {14, 6}},
        {"480x360_2vuy_to_NTSC_Anamorphic", 13 + 27, {9 + 20, 10 + 20}, {10, 10}},
        {"640x360_2vuy_to_NTSC_Anamorphic", 485, {359}, {20}},
        {"640x360_2vuy_to_NTSC_Letterbox", 359, {359}, {1}},
        {"480x360_2vuy_to_PAL_Anamorphic", 1, {0, 1}, {3, 2}},
        {"640x360_2vuy_to_PAL_Anamorphic", 3 + 8, {1 + 5, 2 + 5}, {1, 4}},
        {"480x360_2vuy_to_PAL_Anamorphic", 7, {4}, {5}},
        {"640x360_2vuy_to_PAL_Anamorphic", 575, {359}, {5}},
        {"480x360_2vuy_to_PAL_Letterbox", 2, {1, 2}, {2, 3}},
        {"640x360_2vuy_to_PAL_Letterbox", 431, {359}, {5}},
        {"960x720_2vuy_to_PAL_Anamorphic", 3, {3, 4}, {1, 4}},
        {"960x720_2vuy_to_PAL_Anamorphic", 575, {718, 719}, {1, 4}},
        {"960x720_2vuy_to_PAL_Letterbox", 1, {1, 2, 3}, {1, 3, 1}},
        {"960x720_2vuy_to_PAL_Letterbox", 431, {718, 719}, {2, 3}},
    };
    for (const TapsCase& c : cases) {
        const std::string name = std::string("Downconvert_") + c.kernel + "_Vector";
        int rows[kMaxTaps], weights[kMaxTaps];
        const int n = lineTaps(specOf(name), c.line, rows, weights);
        EXPECT_EQ(std::vector<int>(rows, rows + n), c.rows) << name << " line " << c.line;
        EXPECT_EQ(std::vector<int>(weights, weights + n), c.weights) << name << " line " << c.line;
    }
}

// Every line reads rows inside the source with weights summing to the gain its colour set
// removes; the 1080-row kernels read only rows of the line's own parity.
TEST(IntegerDownconvertTest, EveryLineReadsItsOwnFieldWithTheColourSetsGain) {
    // Keys are parts of kernel names, chosen so that each family name contains exactly one of
    // them. Keep that when adding a key: with two matches the later one in map order would win
    // silently. The sums follow from the table above, for example 8 + 23 + 22 + 7 + 0 = 60 for
    // 1080 rows to PAL anamorphic.
    const std::map<std::string, int> gain = {
        {"1080_2vuy_to_PAL_Letterbox", 20},
        {"1080_2vuy_to_PAL_Anamorphic", 60},
        {"1080_2vuy_to_NTSC_Letterbox", 12},
        {"1080_2vuy_to_NTSC_Anamorphic", 80},
        {"540_2vuy_to_PAL_Letterbox", 20},
        {"540_2vuy_to_PAL_Anamorphic", 60},
        {"540_2vuy_to_NTSC_Letterbox", 12},
        {"540_2vuy_to_NTSC_Anamorphic", 40},
        {"960x720_2vuy_to_NTSC_Letterbox", 2},
        {"960x720_2vuy_to_NTSC_Anamorphic", 40},
        {"360_2vuy_to_NTSC_Letterbox", 1},
        {"360_2vuy_to_NTSC_Anamorphic", 20},
        {"360_2vuy_to_PAL", 5},
        {"960x720_2vuy_to_PAL", 5},
    };
    for (const std::string& name : family()) {
        const integer::Spec& s = specOf(name);
        int expected = 0;
        for (const auto& [part, g] : gain) {
            if (name.find(part) != std::string::npos) {
                expected = g;
            }
        }
        // Zero means that no key matched, so a kernel added to the family without a gain stops the
        // test here rather than being compared with a meaningless sum.
        ASSERT_NE(expected, 0) << name;
        // A 1080-row source holds two interlaced fields on alternate rows. A tap of the other
        // parity would blend two moments in time, so even lines may read only even rows and odd
        // lines only odd ones.
        const bool interlaced = s.sourceHeight == 1080;
        for (int line = 0; line < s.lines; ++line) {
            int rows[kMaxTaps], weights[kMaxTaps];
            const int n = lineTaps(s, line, rows, weights);
            int sum = 0;
            for (int k = 0; k < n; ++k) {
                ASSERT_GE(rows[k], 0) << name;
                ASSERT_LT(rows[k], s.sourceHeight) << name;
                if (interlaced) {
                    ASSERT_EQ(rows[k] % 2, line % 2) << name << " line " << line;
                }
                sum += weights[k];
            }
            ASSERT_EQ(sum, expected) << name << " line " << line;
        }
        // The first line starts at row 0; the box filters' last line ends on the last row.
        int rows[kMaxTaps], weights[kMaxTaps];
        lineTaps(s, 0, rows, weights);
        EXPECT_EQ(rows[0], 0) << name;
        const int n = lineTaps(s, s.lines - 1, rows, weights);
        EXPECT_EQ(rows[n - 1], s.sourceHeight - 1) << name;
    }
}

// ---- Flat pictures ---------------------------------------------------------------------

struct Pixel {
    // One 2vuy group, Cb Y Cr Y, covering two pixels that share the chroma and here also the luma.
    // Values must fit a byte, since they are narrowed when written.
    int cb, y, cr;
};

// The whole picture of `name` from a source of the flat pair `in`, by the reference and by
// the exported kernel; every pair of every line must be `out`.
void expectFlat(const std::string& name, Pixel in, Pixel out) {
    const KernelEntry& e = entry(name);
    const KernelInfo& k = e.info;
    const int rowBytes = 2 * k.sourceWidth;
    std::vector<uint8_t> source(size_t(rowBytes) * size_t(k.sourceHeight));
    for (size_t i = 0; i < source.size(); i += 4) {
        source[i] = uint8_t(in.cb);
        source[i + 1] = uint8_t(in.y);
        source[i + 2] = uint8_t(in.cr);
        source[i + 3] = uint8_t(in.y);
    }
    // Sized to the picture alone, while the destination below has destinationBytes, which may be
    // larger. Whatever a kernel leaves after the picture is not compared.
    std::vector<uint8_t> expected(pictureBytes(k));
    for (size_t i = 0; i < expected.size(); i += 4) {
        expected[i] = uint8_t(out.cb);
        expected[i + 1] = uint8_t(out.y);
        expected[i + 2] = uint8_t(out.cr);
        expected[i + 3] = uint8_t(out.y);
    }
    for (bool reference : {true, false}) {
        // The fill value 0x5A (90) is in none of the expected outputs, so a line that a kernel
        // fails to write cannot pass by accident. For field kernels this also shows that both
        // fields were converted.
        AlignedBytes destination(k.destinationBytes, 0x5A);
        convertPicture(k, reference ? e.reference : e.exported, source.data(), destination.data(),
                       rowBytes);
        ASSERT_TRUE(qmh::testing::sameRows(expected.data(), destination.data(),
                                           size_t(k.destinationHeight), packedLineBytes(k),
                                           packedLineBytes(k)))
            << name << (reference ? " reference" : " exported") << " in " << in.cb << "/" << in.y
            << "/" << in.cr;
    }
}

TEST(IntegerDownconvertTest, FlatFramesComeOutAtTheirDocumentedLevels) {
    for (const std::string& name : family()) {
        if (findKernel(name)->form != KernelForm::kFrame) {
            continue;
        }
        // NTSC targets (gains 12, 40 and 80) lose one luma code; PAL targets keep them.
        const int loss = name.find("NTSC") != std::string::npos ? 1 : 0;
        for (int y : {16, 128, 235, 255}) {
            expectFlat(name, {128, y, 128}, {128, y - loss, 128});
        }
        // With extreme chroma the matrix moves luma as well, and the result must clamp instead of
        // wrapping. Full chroma lifts Y 255 beyond the range, so NTSC targets give 255 here too,
        // although they give 254 with neutral chroma; zero chroma pulls Y 0 below the range and it
        // stays 0.
        expectFlat(name, {255, 255, 255}, {239, 255, 243});
        expectFlat(name, {0, 0, 0}, {15, 0, 11});
    }
}

TEST(IntegerDownconvertTest, FlatFieldsComeOutAtTheirColourSetsLevels) {
    struct Case {
        const char* kernel;
        // Index into black, white and colour below. Sets count from 1, so element 0 of those
        // arrays is only a filler.
        int set;
    };
    const Case cases[] = {
        {"960x720_2vuy_to_NTSC_Letterbox", 1}, {"960x720_2vuy_to_NTSC_Anamorphic", 2},
        {"640x360_2vuy_to_NTSC_Letterbox", 4}, {"640x360_2vuy_to_NTSC_Anamorphic", 3},
        {"480x360_2vuy_to_NTSC_Letterbox", 4}, {"480x360_2vuy_to_NTSC_Anamorphic", 3},
        {"480x360_2vuy_to_PAL_Anamorphic", 5}, {"480x360_2vuy_to_PAL_Letterbox", 5},
        {"640x360_2vuy_to_PAL_Anamorphic", 5}, {"640x360_2vuy_to_PAL_Letterbox", 5},
        {"960x720_2vuy_to_PAL_Anamorphic", 5}, {"960x720_2vuy_to_PAL_Letterbox", 5},
    };
    // By set: the output of Y 16, of Y 235 (neutral chroma), and of the pair 90/81/240.
    const Pixel black[] = {
        {}, {127, 16, 127}, {128, 15, 128}, {128, 16, 128}, {128, 16, 128}, {127, 15, 128}};
    const int white[] = {0, 235, 234, 235, 235, 234};
    // A strongly coloured pair exercises the cross terms of the matrix, which neutral chroma
    // leaves at zero: the high Cr raises luma from 81 to 98. Set 5 differs from the others by one
    // code in Cr, so the exact rounding of each set matters.
    const Pixel colour[] = {
        {}, {77, 98, 240}, {77, 98, 240}, {77, 98, 240}, {77, 98, 240}, {77, 98, 241}};
    for (const Case& c : cases) {
        const std::string name = std::string("Downconvert_") + c.kernel + "_Vector";
        expectFlat(name, {128, 16, 128}, black[c.set]);
        // Chroma does not depend on luma, so white must come out with the same Cb and Cr as black
        // of the same set.
        expectFlat(name, {128, 235, 128}, {black[c.set].cb, white[c.set], black[c.set].cr});
        expectFlat(name, {90, 81, 240}, colour[c.set]);
    }
}

// ---- Horizontal positions --------------------------------------------------------------

// Luma of column x from `columnLuma`, neutral chroma, the same in every row; returns the
// luma of one output line by the reference and checks the exported kernel agrees.
std::vector<int> outputLuma(const std::string& name, int (*columnLuma)(int)) {
    // columnLuma is a plain function pointer, so callers can pass only lambdas without captures.
    // All rows are equal, hence the vertical filter has nothing to mix and the result shows the
    // horizontal step alone.
    const KernelEntry& e = entry(name);
    const KernelInfo& k = e.info;
    const int rowBytes = 2 * k.sourceWidth;
    std::vector<uint8_t> source(size_t(rowBytes) * size_t(k.sourceHeight));
    for (int r = 0; r < k.sourceHeight; ++r) {
        for (int x = 0; x < k.sourceWidth; ++x) {
            source[size_t(r * rowBytes + 2 * x)] = 128;
            source[size_t(r * rowBytes + 2 * x + 1)] = uint8_t(columnLuma(x));
        }
    }
    AlignedBytes expected(k.destinationBytes), actual(k.destinationBytes);
    convertPicture(k, e.reference, source.data(), expected.data(), rowBytes);
    convertPicture(k, e.exported, source.data(), actual.data(), rowBytes);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. On a mismatch the caller still gets the reference's
    // luma.
    EXPECT_TRUE(qmh::testing::sameRows(expected.data(), actual.data(), size_t(k.destinationHeight),
                                       packedLineBytes(k), packedLineBytes(k)))
        << name;
    std::vector<int> luma;
    // Which line is taken does not matter, as the source is the same in each row. The luma of
    // pixel x is the odd byte 2x + 1.
    const uint8_t* line = expected.data() + 5 * packedLineBytes(k);
    for (int x = 0; x < k.destinationWidth; ++x) {
        luma.push_back(line[2 * x + 1]);
    }
    return luma;
}

TEST(IntegerDownconvertTest, FullWidthSourcesMoveNoSampleSideways) {
    for (const char* name : {"Downconvert_720x540_2vuy_to_PAL_Letterbox_Vector",
                             "Downconvert_720x540_2vuy_to_PAL_Anamorphic_Vector"}) {
        // The step lies between pixels 360 and 361, which share one chroma group. A shift of a
        // single pixel, or any smoothing across the step, therefore changes a value that is
        // checked.
        const std::vector<int> luma = outputLuma(name, [](int x) { return x < 361 ? 16 : 235; });
        for (int x = 0; x < 720; ++x) {
            ASSERT_EQ(luma[size_t(x)], x < 361 ? 16 : 235) << name << " pixel " << x;
        }
    }
}

TEST(IntegerDownconvertTest, EightToNineKeepsTheEndsOfEachBlock) {
    // Columns 8g bright, 8g + 7 dark, the others between: output 9g and 9g + 8 copy them.
    for (const char* name : {"Downconvert_640x540_2vuy_to_PAL_Letterbox_Vector",
                             "Downconvert_640x360_2vuy_to_NTSC_Letterbox_Vector"}) {
        const std::vector<int> luma = outputLuma(name, [](int x) {
            return x % 8 == 0 ? 235 : x % 8 == 7 ? 16 : 128;
        });
        // 640 columns make 80 blocks of 8, which become 80 blocks of 9, or 720 pixels. The dark
        // last column of a block touches the bright first column of the next, so a filter that
        // reached across the border would spoil both copied ends. The strict bounds show that the
        // inner outputs are not copies of either end column.
        for (int g = 0; g < 80; ++g) {
            ASSERT_EQ(luma[size_t(9 * g)], 235) << name << " block " << g;
            ASSERT_EQ(luma[size_t(9 * g + 8)], 16) << name << " block " << g;
            for (int i = 1; i < 8; ++i) {
                ASSERT_LT(luma[size_t(9 * g + i)], 235) << name << " block " << g;
                ASSERT_GT(luma[size_t(9 * g + i)], 16) << name << " block " << g;
            }
        }
    }
}

TEST(IntegerDownconvertTest, TwoToOneAveragesPairsAndFourToThreeWeighsQuarters) {
    // 1440 wide: columns alternating 16 and 235 give their mean rounded down; 960 wide:
    // columns 16, 16, 235, 235 give 16, 125, 235.
    const std::vector<int> pairs = outputLuma("Downconvert_1440x1080_2vuy_to_PAL_Letterbox_Vector",
                                              [](int x) { return x % 2 ? 235 : 16; });
    // (16 + 235) / 2 is 125.5, so 125 fixes the rounding as downward. The PAL gain keeps flat
    // levels, so no further code is lost, and a count of 720 means that the entire line agrees.
    EXPECT_EQ(std::count(pairs.begin(), pairs.end(), 125), 720);
    const std::vector<int> quarters = outputLuma("Downconvert_960x540_2vuy_to_PAL_Letterbox_Vector",
                                                 [](int x) { return x % 4 < 2 ? 16 : 235; });
    // 960 columns make 240 groups of 4, each giving 3 outputs. The outer two stay at 16 and 235,
    // so they draw only on their own half of the group; the middle one straddles the step and gets
    // the mean.
    for (int g = 0; g < 240; ++g) {
        EXPECT_EQ(quarters[size_t(3 * g)], 16) << g;
        EXPECT_EQ(quarters[size_t(3 * g + 1)], 125) << g;
        EXPECT_EQ(quarters[size_t(3 * g + 2)], 235) << g;
    }
}

// ---- Fields and strides ----------------------------------------------------------------

std::vector<uint8_t> noise(const KernelInfo& k, int rowBytes, uint32_t seed) {
    // The bytes between the end of a row and the next row are random too, so a kernel that took
    // padding for picture would give a different result. A fixed seed makes the same picture on
    // each run.
    std::vector<uint8_t> bytes(size_t(rowBytes) * size_t(k.sourceHeight));
    std::mt19937 random(seed);
    for (uint8_t& b : bytes) {
        b = uint8_t(random());
    }
    return bytes;
}

TEST(IntegerDownconvertTest, EachFieldCallWritesOnlyItsLines) {
    for (const std::string& name : family()) {
        const KernelEntry& e = entry(name);
        const KernelInfo& k = e.info;
        if (k.form != KernelForm::kField) {
            continue;
        }
        // The 640x360 NTSC kernels put field 0 on the even lines, like the PAL ones.
        const bool evenFirst =
            name.find("PAL") != std::string::npos || name.find("640x360") != std::string::npos;
        EXPECT_EQ(k.lines,
                  evenFirst ? LineRule::kFieldEvenLinesFirst : LineRule::kFieldOddLinesFirst)
            << name;
        const int rowBytes = 2 * k.sourceWidth;
        // Two different sources, so that a line made from the wrong call's source shows up when
        // both fields share one destination.
        const std::vector<uint8_t> first = noise(k, rowBytes, 1), second = noise(k, rowBytes, 2);
        const size_t lineBytes = packedLineBytes(k);
        for (const KernelFunction* f : {&e.reference, &e.exported}) {
            AlignedBytes alone0(k.destinationBytes, 0xC3), alone1(k.destinationBytes, 0xC3);
            AlignedBytes both(k.destinationBytes, 0xC3);
            f->field(first.data(), alone0.data(), rowBytes, 0);
            f->field(second.data(), alone1.data(), rowBytes, 1);
            f->field(first.data(), both.data(), rowBytes, 0);
            f->field(second.data(), both.data(), rowBytes, 1);
            for (int line = 0; line < k.destinationHeight; ++line) {
                const int field = (line % 2 == 0) == evenFirst ? 0 : 1;
                const uint8_t* written = (field == 0 ? alone0 : alone1).data() + line * lineBytes;
                const uint8_t* untouched = (field == 0 ? alone1 : alone0).data() + line * lineBytes;
                ASSERT_TRUE(
                    std::any_of(written, written + lineBytes, [](uint8_t b) { return b != 0xC3; }))
                    << name << " line " << line << " not written by field " << field;
                ASSERT_TRUE(std::all_of(untouched, untouched + lineBytes,
                                        [](uint8_t b) { return b == 0xC3; }))
                    << name << " line " << line << " written by field " << 1 - field;
                // Converting the second field into the same destination must leave the first
                // field's lines intact, and neither field's result may depend on what the
                // destination held before.
                ASSERT_EQ(std::memcmp(both.data() + line * lineBytes, written, lineBytes), 0)
                    << name << " line " << line << " of both fields";
            }
            // A field other than 0 or 1 past the picture writes nothing.
            AlignedBytes none(k.destinationBytes, 0xC3);
            // The check runs over all destinationBytes and not just the picture, so such a call
            // may not touch the space after the picture either.
            f->field(first.data(), none.data(), rowBytes, k.destinationHeight + 1);
            EXPECT_TRUE(std::all_of(none.data(), none.data() + k.destinationBytes, [](uint8_t b) {
                return b == 0xC3;
            })) << name;
        }
    }
}

TEST(IntegerDownconvertTest, BottomUpAndPaddedSourcesGiveTheSamePicture) {
    for (const std::string& name : family()) {
        const KernelEntry& e = entry(name);
        const KernelInfo& k = e.info;
        // The packed row sizes of this family are multiples of 16 and 36 is not, so successive
        // padded rows start at different alignments. Vector code that assumes aligned source rows
        // would fail here.
        const int packed = 2 * k.sourceWidth, padded = packed + 36;
        const std::vector<uint8_t> source = noise(k, padded, 7);
        // The same rows stored bottom-up, packed.
        std::vector<uint8_t> reversed(size_t(packed) * size_t(k.sourceHeight));
        for (int r = 0; r < k.sourceHeight; ++r) {
            std::memcpy(&reversed[size_t((k.sourceHeight - 1 - r) * packed)],
                        &source[size_t(r * padded)], size_t(packed));
        }
        // Row 0 of the picture is the last one stored, so the pointer starts there and a negative
        // row size walks back to the start of the buffer. Kernels must treat rowBytes as signed;
        // for 360 rows, row 359 is then found at offset 0.
        const uint8_t* top = reversed.data() + size_t((k.sourceHeight - 1) * packed);
        for (const KernelFunction* f : {&e.reference, &e.exported}) {
            AlignedBytes expected(k.destinationBytes), actual(k.destinationBytes);
            convertPicture(k, *f, source.data(), expected.data(), padded);
            convertPicture(k, *f, top, actual.data(), -packed);
            EXPECT_TRUE(qmh::testing::sameRows(expected.data(), actual.data(),
                                               size_t(k.destinationHeight), packedLineBytes(k),
                                               packedLineBytes(k)))
                << name;
        }
    }
}

// Blocks of black with no chroma, white with full chroma, and the two chroma extremes: the
// matrix saturates both ways in luma and chroma, and every vector form keeps the reference's
// saturation and its mixes at the blocks' edges.
TEST(IntegerDownconvertTest, SaturatingPicturesEqualTheReferenceOnEveryPath) {
    constexpr uint8_t kPairs[4][4] = {
        {0, 0, 0, 0}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 255, 255, 0}};  // Cb Y Cr Y
    for (const std::string& name : family()) {
        const KernelEntry& e = entry(name);
        const KernelInfo& k = e.info;
        const int rowBytes = 2 * k.sourceWidth;
        std::vector<uint8_t> source(size_t(rowBytes) * size_t(k.sourceHeight));
        for (int r = 0; r < k.sourceHeight; ++r) {
            for (int x = 0; x < rowBytes; ++x) {
                // Blocks are 12 groups (24 pixels) wide and 14 rows high. Each band of 14 rows
                // advances the sequence by 3, so neighbours differ in both directions: in the top
                // band, groups 0 and 12 fall in blocks 0 and 1; fourteen rows down they fall in
                // blocks 3 and 0.
                const int block = (x / 4 / 12 + 3 * (r / 14)) % 4;
                source[size_t(r * rowBytes + x)] = kPairs[block][x % 4];
            }
        }
        AlignedBytes expected(k.destinationBytes, 0x11);
        convertPicture(k, e.reference, source.data(), expected.data(), rowBytes);
        const size_t lineBytes = packedLineBytes(k);
        // Guards the test itself: if the reference never reached 0 and 255 in luma, agreement
        // between the paths would say nothing about saturation. Luma sits in the odd bytes, hence
        // the start at 1 and the step of 2.
        bool black = false, white = false;
        for (size_t i = 1; i < lineBytes * size_t(k.destinationHeight); i += 2) {
            black = black || expected.data()[i] == 0;
            white = white || expected.data()[i] == 255;
        }
        EXPECT_TRUE(black && white) << name << ": the luma does not saturate both ways";
        for (int p = 0; p < kVectorPathCount; ++p) {
            const KernelFunction& f = e.vector[size_t(p)];
            // A form may be absent for a kernel, and one that this CPU lacks the instructions for
            // would crash when called. Both are skipped, so the coverage of this test depends on
            // the machine it runs on.
            if (!f || (detectedCpuFeatures() & featureOf(VectorPath(p))) == 0) {
                continue;
            }
            // A different fill from the reference's 0x11, so a byte that both leave unwritten is
            // reported as a mismatch.
            AlignedBytes actual(k.destinationBytes, 0xEE);
            convertPicture(k, f, source.data(), actual.data(), rowBytes);
            EXPECT_TRUE(qmh::testing::sameRows(expected.data(), actual.data(),
                                               size_t(k.destinationHeight), lineBytes, lineBytes))
                << name << " " << kPathNames[p] << " form";
        }
    }
}

}  // namespace
}  // namespace qmh::kernels::testing
