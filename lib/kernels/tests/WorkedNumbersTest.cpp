// Worked numbers of the 1920x1080 down-converters: rows and taps read at the edges, flat
// pictures through both filter passes, the colour conversion's fixed points and clamps, and
// the field and channel structure. Each case runs the exported kernel and its reference.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

// Pins literal expected numbers to the down-converters, mostly through two lookups by full kernel
// name: specNamed for the description of the filters and kernelNamed for the entry that can be
// run. The row and tap tests query only the description and convert no picture. The flat tests
// build a source with flatSource, and forEachResultLine converts it and hands each unpacked line
// to a lambda. The structure tests call the exported kernel directly and compare its outputs with
// each other. A failed lookup throws, so a misspelt name fails its test instead of being skipped.
const PolyphaseSpec& specNamed(std::string_view name) {
    const PolyphaseSpec* spec = findPolyphaseSpec(name);
    if (spec == nullptr) {
        throw std::runtime_error("no such kernel");
    }
    return *spec;
}

// Counterpart of specNamed for running a kernel: the entry carries the exported function and the
// destination size. Tests that convert a picture need both lookups to succeed for the same name.
const KernelEntry& kernelNamed(std::string_view name) {
    const KernelEntry* entry = findEntry(name);
    if (entry == nullptr) {
        throw std::runtime_error("no such kernel");
    }
    return *entry;
}

// "v210" and "PAL_Letterbox" give Downconvert_1920x1080_v210_to_PAL_Letterbox_Vector. The lookups
// take a view of this string, so a temporary may be passed straight into them, but a view kept
// beyond that expression would dangle.
std::string kernelName(const char* format, const char* target) {
    return std::string("Downconvert_1920x1080_") + format + "_to_" + target + "_Vector";
}

// ---- Rows read at the top and the bottom -----------------------------------------------

struct RowsCase {
    const char* formats;  // "2vuy v210 RGB32" or a subset
    const char* target;
    int line;
    // Expected source row for each tap, in tap order. The length doubles as the expected number of
    // vertical taps.
    std::vector<int> rows;
};

TEST(WorkedNumbersTest, ReplacedRowsAtTheEdges) {
    const RowsCase cases[] = {
        {"2vuy v210 RGB32", "PAL_Letterbox", 0, {0, 0, 0, 2, 4}},
        {"2vuy v210 RGB32", "PAL_Letterbox", 1, {1, 1, 3, 5, 7}},
        {"2vuy v210 RGB32", "PAL_Letterbox", 431, {1073, 1075, 1077, 1079, 1079}},
        {"2vuy RGB32", "PAL_Anamorphic", 0, {0, 0, 0, 2, 4}},
        {"2vuy RGB32", "PAL_Anamorphic", 1, {1, 1, 1, 3, 5}},
        {"2vuy RGB32", "PAL_Anamorphic", 574, {1072, 1074, 1076, 1078, 1078}},
        {"2vuy RGB32", "PAL_Anamorphic", 575, {1075, 1077, 1079, 1079, 1079}},
        {"v210", "PAL_Anamorphic", 0, {0, 0, 0, 2}},
        {"v210", "PAL_Anamorphic", 1, {1, 1, 3, 5}},
        {"v210", "PAL_Anamorphic", 574, {1074, 1076, 1078, 1078}},
        {"v210", "PAL_Anamorphic", 575, {1075, 1077, 1079, 1079}},
        {"2vuy v210 RGB32", "NTSC_Letterbox", 0, {1, 1, 1, 1, 3, 5}},
        {"2vuy v210 RGB32", "NTSC_Letterbox", 1, {0, 0, 2, 4, 6, 8}},
        {"2vuy v210 RGB32", "NTSC_Letterbox", 359, {1072, 1074, 1076, 1078, 1078, 1078}},
        {"2vuy v210 RGB32", "NTSC_Anamorphic", 0, {1, 1, 1, 3}},
        {"2vuy v210 RGB32", "NTSC_Anamorphic", 485, {1074, 1076, 1078, 1078}},
    };
    for (const RowsCase& c : cases) {
        for (const char* format : {"2vuy", "v210", "RGB32"}) {
            // A plain substring search is enough because none of the three format names occurs
            // inside another.
            if (std::string(c.formats).find(format) == std::string::npos) {
                continue;
            }
            const PolyphaseSpec& spec = specNamed(kernelName(format, c.target));
            // Has to be an ASSERT: the loop below indexes c.rows up to the kernel's own tap count
            // and would run past the vector if the two differed.
            ASSERT_EQ(spec.vertical.taps, int(c.rows.size())) << format << " " << c.target;
            for (int k = 0; k < spec.vertical.taps; ++k) {
                EXPECT_EQ(verticalTapRow(spec, c.line, k), c.rows[size_t(k)])
                    << format << " " << c.target << " line " << c.line << " tap " << k;
            }
        }
    }
}

// Every tap of every line stays in 0..1079, in one field: PAL lines on rows of their own
// parity, NTSC lines on rows of the other parity.
TEST(WorkedNumbersTest, TapsStayInOneFieldOfThePicture) {
    for (const KernelEntry& impl : registry()) {
        // Filtering by name comes before specNamed, which throws for a name that has no polyphase
        // description.
        if (!impl.info.name.starts_with("Downconvert_1920x1080_")) {
            continue;
        }
        const PolyphaseSpec& spec = specNamed(impl.info.name);
        const bool ntsc = impl.info.name.find("NTSC") != std::string_view::npos;
        for (int line = 0; line < spec.lines; ++line) {
            for (int k = 0; k < spec.vertical.taps; ++k) {
                const int row = verticalTapRow(spec, line, k);
                ASSERT_GE(row, 0);
                ASSERT_LE(row, 1079);
                ASSERT_EQ(row % 2, ntsc ? 1 - line % 2 : line % 2)
                    << impl.info.name << " line " << line << " tap " << k;
            }
        }
    }
}

// ---- Horizontal taps -------------------------------------------------------------------

TEST(WorkedNumbersTest, HorizontalTapsAtTheEdges) {
    struct Case {
        int output;
        std::array<int, 6> inputs;
    };
    // 1920 to 720 is 8 to 3, so three outputs further on the window moves by eight inputs: output
    // 1 starts at -1 and output 4 at 7. Negative positions repeat input 0, which is why output 0,
    // starting at -4, reads it five times. Output 719 is 3 * 239 + 2, starts at 8 * 239 + 2 = 1914
    // and ends exactly on the last input, 1919, with nothing repeated.
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 1}},
        {1, {0, 0, 1, 2, 3, 4}},
        {3, {4, 5, 6, 7, 8, 9}},
        {4, {7, 8, 9, 10, 11, 12}},
        {359, {954, 955, 956, 957, 958, 959}},        // last chroma output
        {719, {1914, 1915, 1916, 1917, 1918, 1919}},  // last luma output
    };
    for (const char* format : {"2vuy", "v210", "RGB32"}) {
        const HorizontalFilter& h = specNamed(kernelName(format, "PAL_Anamorphic")).horizontal;
        for (const Case& c : cases) {
            for (int t = 0; t < 6; ++t) {
                EXPECT_EQ(horizontalTapInput(h, c.output, t), c.inputs[size_t(t)])
                    << format << " output " << c.output << " tap " << t;
            }
        }
    }
}

// ---- Flat pictures ---------------------------------------------------------------------

// A source whose every pixel pair (Y'CbCr) or pixel (RGB32) holds `v`: Cb Y Cr Y, or the
// four channel bytes.
std::vector<uint8_t> flatSource(const PolyphaseSpec& s, std::array<int, 4> v) {
    const int rowBytes = sourceRowBytes(s);
    std::vector<uint8_t> frame(size_t(rowBytes) * size_t(s.sourceHeight));
    for (size_t x = 0; x < frame.size(); x += 4) {
        if (s.layout == SampleLayout::kYuv10) {
            // Sample i of a row is element i mod 4 of the pattern; three samples a word.
            const size_t i = x / 4 % size_t(rowBytes / 4) * 3;
            // Three samples a word against a pattern of four means the words differ and repeat
            // only after four of them. With {512, 64, 512, 64}, word 0 holds 512, 64, 512 and word
            // 1 holds 64, 512, 64. The word index is taken modulo the row length, so each row
            // starts again at v[0].
            putLE32(&frame[x], packV210Word(uint32_t(v[i % 4]), uint32_t(v[(i + 1) % 4]),
                                            uint32_t(v[(i + 2) % 4])));
        } else {
            // The 8-bit layouts store the four values in memory order; a value above 255 would be
            // cut to its low byte.
            for (int c = 0; c < 4; ++c) {
                frame[x + size_t(c)] = uint8_t(v[size_t(c)]);
            }
        }
    }
    return frame;
}

// Runs the exported kernel and the reference on `source`; calls `check` on every line of
// both results.
template <typename Check>
void forEachResultLine(std::string_view name, const std::vector<uint8_t>& source, Check check) {
    // An ASSERT inside `check` leaves only that one call of the lambda, so the remaining lines and
    // the other path are still examined and may report failures of their own.
    const KernelEntry& impl = kernelNamed(name);
    const PolyphaseSpec& spec = specNamed(name);
    for (Path path : {Path::kExported, Path::kReference}) {
        // A new buffer for each path, so the second run cannot pass on bytes left by the first. It
        // is aligned because the kernels store whole 16-byte vectors.
        AlignedBytes destination(impl.info.destinationBytes);
        convertPicture(impl, path, source.data(), destination.data(), sourceRowBytes(spec));
        for (int line = 0; line < spec.lines; ++line) {
            check(line, lineSamples(spec, destination.data(), line));
        }
    }
}

// Endings for kernelName. OutputLinesReadOneField tells the field order from the NTSC prefix, so
// an added name has to follow the same scheme.
const char* const kTargets[] = {"PAL_Letterbox", "PAL_Anamorphic", "NTSC_Letterbox",
                                "NTSC_Anamorphic"};

// Neutral chroma with luma 16 or 235 is left unchanged by the 8-bit colour conversion (see the
// fixed points below), so a deviation here points at the filter passes and their rounding.
TEST(WorkedNumbersTest, Flat2vuyKeepsItsValues) {
    for (const char* target : kTargets) {
        for (const int y : {16, 235}) {
            const std::string name = kernelName("2vuy", target);
            forEachResultLine(name, flatSource(specNamed(name), {128, y, 128, y}),
                              [&](int line, const std::vector<int>& s) {
                                  // Samples come in the order Cb Y Cr Y, so odd indexes are luma
                                  // and even ones chroma.
                                  for (size_t j = 0; j < s.size(); ++j) {
                                      ASSERT_EQ(s[j], j % 2 ? y : 128)
                                          << name << " Y " << y << " line " << line << " " << j;
                                  }
                              });
        }
    }
}

// 'v210' loses a few codes in the horizontal pass: black comes out with luma 61, 60, 60,
// 60, 60, 61 repeating every six pixels and chroma 510 or 511; white with luma 938 or 939.
TEST(WorkedNumbersTest, FlatV210ComesOutSlightlyLower) {
    for (const char* target : kTargets) {
        const std::string name = kernelName("v210", target);
        forEachResultLine(name, flatSource(specNamed(name), {512, 64, 512, 64}),
                          [&](int line, const std::vector<int>& s) {
                              // Indexed by pixel, j / 2: samples 1, 3 and 11 are pixels 0, 1 and 5
                              // and expect 61, 60 and 61; sample 13 is pixel 6 and starts the
                              // pattern again.
                              static constexpr int kLuma[] = {61, 60, 60, 60, 60, 61};
                              for (size_t j = 0; j < s.size(); ++j) {
                                  if (j % 2) {
                                      ASSERT_EQ(s[j], kLuma[j / 2 % 6]) << name << " " << line;
                                  } else {
                                      ASSERT_TRUE(s[j] == 510 || s[j] == 511) << s[j];
                                  }
                              }
                          });
        forEachResultLine(name, flatSource(specNamed(name), {512, 940, 512, 940}),
                          [&](int line, const std::vector<int>& s) {
                              // Starts at 1 and steps by 2 to visit luma only; chroma is checked
                              // in the black picture above.
                              for (size_t j = 1; j < s.size(); j += 2) {
                                  ASSERT_TRUE(s[j] == 938 || s[j] == 939)
                                      << name << " " << line << " " << s[j];
                              }
                          });
    }
}

// Four different channel values make a swapped channel visible, and 255 shows that full scale
// neither wraps nor drops. The fourth byte is filtered like the other three.
TEST(WorkedNumbersTest, FlatRgbKeepsEveryChannel) {
    for (const char* target : kTargets) {
        const std::string name = kernelName("RGB32", target);
        forEachResultLine(name, flatSource(specNamed(name), {10, 200, 77, 255}),
                          [&](int line, const std::vector<int>& s) {
                              static constexpr int kPixel[] = {10, 200, 77, 255};
                              for (size_t j = 0; j < s.size(); ++j) {
                                  ASSERT_EQ(s[j], kPixel[j % 4]) << name << " " << line;
                              }
                          });
    }
}

// Far outside the video range the 10-bit colour results saturate at 1019 and at 0.
TEST(WorkedNumbersTest, V210ResultsNeverExceed1019) {
    const std::string name = kernelName("v210", "NTSC_Anamorphic");
    forEachResultLine(name, flatSource(specNamed(name), {1023, 1023, 1023, 1023}),
                      [&](int, const std::vector<int>& s) {
                          // Only luma is checked here. The colour conversion alone turns 1023,
                          // 1023, 1023 into luma 1019 but chroma 961 and 977, so chroma does not
                          // reach the limit with this input.
                          for (size_t j = 1; j < s.size(); j += 2) {
                              ASSERT_EQ(s[j], 1019);
                          }
                      });
    forEachResultLine(name, flatSource(specNamed(name), {0, 0, 0, 0}),
                      [&](int, const std::vector<int>& s) {
                          // Luma clamped at 0; chroma 1021525 >> 14 and 755241 >> 14.
                          for (size_t j = 0; j < s.size(); ++j) {
                              // The pattern over four samples is 62, 0, 46, 0: Cb, Y, Cr, Y. A
                              // flat zero picture stays zero through the filters, so these equal
                              // the colour conversion's own results for 0, 0, 0.
                              ASSERT_EQ(s[j], j % 2 ? 0 : j % 4 == 0 ? 62 : 46) << j;
                          }
                      });
}

// ---- Colour conversion -----------------------------------------------------------------

TEST(WorkedNumbersTest, ColourConversionFixedPointsAndClamps) {
    struct Case {
        const ColourForm* form;
        int y, cb, cr;
        int outY, outCb, outCr;
    };
    // The two forms clamp differently: 8-bit results to 0..255, 10-bit results to 0..1019, chroma
    // included. Each output chroma depends on both input chromas but not on luma, so extreme
    // opposite values such as Cb 0 with Cr 1023 are what drive it to both limits.
    const Case cases[] = {
        {&kColour8, 16, 128, 128, 16, 128, 128},
        {&kColour8, 235, 128, 128, 235, 128, 128},
        {&kColour10, 64, 512, 512, 64, 512, 512},
        {&kColour10, 940, 512, 512, 940, 512, 512},
        {&kColour8, 255, 255, 255, 255, 240, 244},  // luma above 255: 255
        {&kColour8, 0, 0, 0, 0, 15, 11},            // luma below 0: 0
        {&kColour8, 0, 255, 0, 0, 255, 0},          // Cb above 255, Cr below 0
        {&kColour10, 1023, 1023, 1023, 1019, 961, 977},
        {&kColour10, 0, 0, 0, 0, 62, 46},
        {&kColour10, 1023, 0, 1023, 1019, 0, 1019},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so one wrong component does not hide the other two or the
        // later cases.
        EXPECT_EQ(colourY(*c.form, c.y, c.cb, c.cr), c.outY) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(colourCb(*c.form, c.cb, c.cr), c.outCb) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(colourCr(*c.form, c.cb, c.cr), c.outCr) << c.y << " " << c.cb << " " << c.cr;
    }
}

// ---- Structure -------------------------------------------------------------------------

// Each RGB32 channel is resampled on its own at the same positions, whatever the byte
// order: a picture of one channel gives that channel of the full result.
TEST(WorkedNumbersTest, RgbChannelsAreFilteredAlike) {
    const std::string name = kernelName("RGB32", "NTSC_Anamorphic");
    const PolyphaseSpec& spec = specNamed(name);
    const FrameConversionKernel kernel = kernelNamed(name).exported.frame;
    const int rowBytes = sourceRowBytes(spec);
    std::vector<uint8_t> source(size_t(rowBytes) * 1080);
    fillSource(spec, Pattern::kNoise, source.data(), rowBytes, 3);
    const uint32_t bytes = kernelNamed(name).info.destinationBytes;
    // Comparison covers pictureBytes, while the buffers are allocated with the entry's
    // destinationBytes.
    const size_t picture = pictureBytes(kernelNamed(name).info);
    AlignedBytes full(bytes);
    kernel(source.data(), full.data(), rowBytes);

    for (int c = 0; c < 4; ++c) {
        std::vector<uint8_t> single(source.size());
        for (size_t x = 0; x < source.size(); ++x) {
            // Spreads channel c over all four bytes of its pixel: for c = 2, bytes 4 to 7 all take
            // source byte 6.
            single[x] = source[x / 4 * 4 + size_t(c)];
        }
        AlignedBytes out(bytes);
        kernel(single.data(), out.data(), rowBytes);
        for (size_t x = 0; x < picture; ++x) {
            // All four output bytes of a pixel must equal channel c of the full result. A channel
            // with other taps or weights, or one influenced by its neighbours, would break the
            // equality.
            ASSERT_EQ(out.data()[x], full.data()[x / 4 * 4 + size_t(c)]) << "channel " << c;
        }
    }
}

// A change in field 0 (even source rows) reaches only the even PAL lines and the odd NTSC
// lines.
TEST(WorkedNumbersTest, OutputLinesReadOneField) {
    for (const char* target : kTargets) {
        const std::string name = kernelName("2vuy", target);
        const PolyphaseSpec& spec = specNamed(name);
        const KernelEntry& impl = kernelNamed(name);
        const int rowBytes = sourceRowBytes(spec);
        std::vector<uint8_t> source = flatSource(spec, {128, 100, 128, 100});
        AlignedBytes before(impl.info.destinationBytes);
        impl.exported.frame(source.data(), before.data(), rowBytes);
        for (int r = 0; r < 1080; r += 2) {
            // At two bytes a pixel this overwrites luma and chroma of pixels 500 to 519. Because
            // each even row is changed in the same place, a line that reads this field meets the
            // change whichever rows its taps use.
            std::memset(&source[size_t(r) * size_t(rowBytes) + 1000], 200, 40);
        }
        AlignedBytes after(impl.info.destinationBytes);
        impl.exported.frame(source.data(), after.data(), rowBytes);
        const bool ntsc = std::string(target).starts_with("NTSC");
        for (int line = 0; line < spec.lines; ++line) {
            // 1440 bytes is one output line of 720 two-byte pixels, with lines stored back to
            // back.
            const bool changed =
                std::memcmp(before.data() + line * 1440, after.data() + line * 1440, 1440) != 0;
            EXPECT_EQ(changed, (line % 2 == 1) == ntsc) << name << " line " << line;
        }
    }
}

}  // namespace
}  // namespace qmh::kernels::testing
