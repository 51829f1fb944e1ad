// The field down-converters from 1280x720: rows and taps read at the edges, flat frames
// through both passes, the two fields of one picture, the scratch past the picture, rows
// read upwards, and all of it on the reference and on every vector path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

const KernelEntry& impl(const std::string& name) {
    const KernelEntry* entry = findEntry(name);
    if (entry == nullptr) {
        throw std::runtime_error("no such kernel: " + name);
    }
    return *entry;
}

std::string name(const char* format, const char* target) {
    return std::string("Downconvert_1280x720_") + format + "_to_" + target + "_Vector";
}

const char* const kFormats[] = {"2vuy", "v210", "RGB32"};
const char* const kTargets[] = {"NTSC_Anamorphic", "NTSC_Letterbox", "PAL_Anamorphic",
                                "PAL_Letterbox"};

// The reference and each vector path this processor has.
struct NamedPath {
    std::string name;
    FieldConversionKernel run;
};
std::vector<NamedPath> paths(const KernelEntry& e) {
    std::vector<NamedPath> out = {{"reference", e.reference.field}};
    const char* names[kVectorPathCount] = {"SSE2", "SSSE3", "AVX2", "AVX-512"};
    for (int p = 0; p < kVectorPathCount; ++p) {
        const KernelFunction& f = e.vector[size_t(p)];
        if (f && (detectedCpuFeatures() & featureOf(VectorPath(p))) != 0) {
            out.push_back({names[p], f.field});
        }
    }
    return out;
}

// ---- Sizes -----------------------------------------------------------------------------

// The destination bytes the kernels' tables state, and the bytes past the picture that the
// pipeline provides for their scratch: the scratch lies wholly past the picture, within both.
TEST(FieldDownconvertTest, ScratchLiesPastThePictureWithinTheStatedBytes) {
    struct Case {
        const char* format;
        const char* target;
        uint32_t bytes;
    };
    const Case cases[] = {
        {"2vuy", "NTSC_Anamorphic", 716480},   {"2vuy", "NTSC_Letterbox", 535040},
        {"2vuy", "PAL_Anamorphic", 844640},    {"2vuy", "PAL_Letterbox", 637280},
        {"v210", "NTSC_Anamorphic", 949760},   {"v210", "NTSC_Letterbox", 707840},
        {"v210", "PAL_Anamorphic", 1120640},   {"v210", "PAL_Letterbox", 844160},
        {"RGB32", "NTSC_Anamorphic", 1432960}, {"RGB32", "NTSC_Letterbox", 1070080},
        {"RGB32", "PAL_Anamorphic", 1689280},  {"RGB32", "PAL_Letterbox", 1274560},
    };
    for (const Case& c : cases) {
        const KernelEntry& e = impl(name(c.format, c.target));
        const PolyphaseSpec& s = specOf(e);
        const uint32_t picture = uint32_t(pictureBytes(e.info));
        const uint32_t pastPicture = std::string(c.format) == "2vuy"   ? 30720
                                     : std::string(c.format) == "v210" ? 26560
                                                                       : 47040;
        EXPECT_EQ(e.info.form, KernelForm::kField) << e.info.name;
        EXPECT_EQ(e.info.destinationBytes, c.bytes) << e.info.name;
        EXPECT_EQ(scratchStart(s), picture) << e.info.name;
        EXPECT_LE(c.bytes, picture + pastPicture) << e.info.name;
        EXPECT_EQ(e.info.lines, std::string(c.target).starts_with("NTSC")
                                    ? LineRule::kFieldOddLinesFirst
                                    : LineRule::kFieldEvenLinesFirst);
    }
}

// ---- Rows and taps ---------------------------------------------------------------------

TEST(FieldDownconvertTest, RowsAndWeightsAtTheEdges) {
    struct Case {
        const char* formats;
        const char* target;
        int line;
        std::vector<int> rows;
        std::vector<int> weights8;  // '2vuy' and RGB32 weights; empty: not checked
    };
    const Case cases[] = {
        {"2vuy v210", "NTSC_Letterbox", 0, {0, 0, 0, 1, 2}, {2, 58, 136, 58, 2}},
        {"2vuy v210", "NTSC_Letterbox", 1, {0, 1, 2, 3, 4}, {}},
        {"2vuy v210", "NTSC_Letterbox", 359, {716, 717, 718, 719, 719}, {}},
        {"RGB32", "NTSC_Letterbox", 0, {0, 0, 1, 2, 3}, {2, 58, 136, 58, 2}},
        {"RGB32", "NTSC_Letterbox", 359, {717, 718, 719, 719, 719}, {}},
        {"2vuy v210 RGB32", "NTSC_Anamorphic", 0, {0, 0, 1}, {34, 193, 29}},
        {"2vuy v210 RGB32", "NTSC_Anamorphic", 26, {38, 39, 40}, {128, 126, 2}},
        {"2vuy v210 RGB32", "NTSC_Anamorphic", 27, {39, 40, 41}, {34, 193, 29}},
        {"2vuy v210 RGB32", "NTSC_Anamorphic", 485, {718, 719, 719}, {128, 126, 2}},
        {"2vuy v210 RGB32", "PAL_Anamorphic", 0, {0, 0, 1}, {36, 211, 9}},
        {"2vuy v210 RGB32", "PAL_Anamorphic", 575, {718, 719, 719}, {92, 164, 0}},
        {"2vuy v210 RGB32", "PAL_Letterbox", 0, {0, 0, 0, 1}, {0, 68, 161, 27}},
        {"2vuy v210 RGB32", "PAL_Letterbox", 4, {5, 6, 7, 8}, {7, 121, 121, 7}},
        {"2vuy v210 RGB32", "PAL_Letterbox", 431, {717, 718, 719, 719}, {27, 161, 68, 0}},
    };
    for (const Case& c : cases) {
        for (const char* format : kFormats) {
            if (std::string(c.formats).find(format) == std::string::npos) {
                continue;
            }
            const PolyphaseSpec& s = specOf(impl(name(format, c.target)));
            ASSERT_EQ(s.vertical.taps, int(c.rows.size())) << format << " " << c.target;
            for (int k = 0; k < s.vertical.taps; ++k) {
                EXPECT_EQ(verticalTapRow(s, c.line, k), c.rows[size_t(k)])
                    << format << " " << c.target << " line " << c.line << " tap " << k;
                if (!c.weights8.empty() && s.layout != SampleLayout::kYuv10) {
                    EXPECT_EQ(verticalWeight(s, c.line, k), c.weights8[size_t(k)])
                        << format << " " << c.target << " line " << c.line << " tap " << k;
                }
            }
        }
    }
    // The 'v210' weights of the substituted taps of the PAL letterbox picture's line 0.
    const PolyphaseSpec& v210 = specOf(impl(name("v210", "PAL_Letterbox")));
    EXPECT_EQ(verticalWeight(v210, 0, 0), 0);
    EXPECT_EQ(verticalWeight(v210, 0, 1), 17);
}

// Only line 0 and the last line read a row twice; every tap lies in 0..719.
TEST(FieldDownconvertTest, OnlyTheFirstAndLastLinesReplaceRows) {
    for (const char* format : kFormats) {
        for (const char* target : kTargets) {
            const PolyphaseSpec& s = specOf(impl(name(format, target)));
            for (int line = 0; line < s.lines; ++line) {
                bool replaced = false;
                for (int k = 0; k < s.vertical.taps; ++k) {
                    const int row = verticalTapRow(s, line, k);
                    ASSERT_GE(row, 0);
                    ASSERT_LE(row, 719);
                    const int unclamped = s.vertical.rowsPerBlock * (line / s.vertical.phases) +
                                          s.vertical.sources[line % s.vertical.phases] + k;
                    replaced = replaced || row != unclamped;
                }
                EXPECT_EQ(replaced, line == 0 || line == s.lines - 1)
                    << format << " " << target << " line " << line;
            }
        }
    }
}

TEST(FieldDownconvertTest, HorizontalTapsAtTheEdges) {
    struct Case {
        int output;
        std::array<int, 4> inputs;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 1}},
        {1, {0, 1, 2, 3}},
        {8, {12, 13, 14, 15}},            // phase 8 of block 0
        {9, {14, 15, 16, 17}},            // phase 0 of block 1, like every later phase-0 output
        {359, {636, 637, 638, 639}},      // last chroma output
        {719, {1276, 1277, 1278, 1279}},  // last luma output and last RGB pixel
    };
    for (const char* format : kFormats) {
        const HorizontalFilter& h = specOf(impl(name(format, "PAL_Letterbox"))).horizontal;
        ASSERT_EQ(h.taps, 4);
        for (const Case& c : cases) {
            for (int t = 0; t < 4; ++t) {
                EXPECT_EQ(horizontalTapInput(h, c.output, t), c.inputs[size_t(t)])
                    << format << " output " << c.output << " tap " << t;
            }
        }
    }
}

// ---- Pictures --------------------------------------------------------------------------

// A frame whose sample i of every row is `sample(row, i)` (samples in '2vuy' order, or the
// four channels of each pixel).
template <typename Sample>
std::vector<uint8_t> makeFrame(const PolyphaseSpec& s, Sample sample) {
    const int rowBytes = sourceRowBytes(s);
    std::vector<uint8_t> frame(size_t(rowBytes) * 720);
    for (int r = 0; r < 720; ++r) {
        uint8_t* row = &frame[size_t(r) * size_t(rowBytes)];
        if (s.layout == SampleLayout::kYuv10) {
            for (int w = 0; w < rowBytes / 4; ++w) {
                putLE32(row + 4 * w,
                        packV210Word(uint32_t(sample(r, 3 * w)), uint32_t(sample(r, 3 * w + 1)),
                                     uint32_t(sample(r, 3 * w + 2))));
            }
        } else {
            for (int x = 0; x < rowBytes; ++x) {
                row[x] = uint8_t(sample(r, x));
            }
        }
    }
    return frame;
}

// Both fields of the picture with `run`, into a destination of exactly the bytes needed.
std::vector<uint8_t> bothFields(const KernelEntry& e, FieldConversionKernel run,
                                const std::vector<uint8_t>& frame) {
    const int rowBytes = sourceRowBytes(specOf(e));
    GuardedBuffer destination(e.info.destinationBytes);
    run(frame.data(), destination.data(), rowBytes, 0);
    run(frame.data(), destination.data(), rowBytes, 1);
    return {destination.data(), destination.data() + pictureBytes(e.info)};
}

// A '2vuy' frame of neutral chroma keeps every luma value 0..255. The frame holds 256 blocks
// of one value each (16 columns of 80 pixels, 16 bands of 45 rows); every output sample
// whose taps all lie in one block has that block's value.
TEST(FieldDownconvertTest, Flat2vuyKeepsEveryLumaValue) {
    auto value = [](int row, int pixel) { return (row / 45) * 16 + pixel / 80; };
    for (const char* target : kTargets) {
        const KernelEntry& e = impl(name("2vuy", target));
        const PolyphaseSpec& s = specOf(e);
        const auto frame =
            makeFrame(s, [&](int r, int x) { return x % 2 ? value(r, x / 2) : 128; });
        for (const NamedPath& path : paths(e)) {
            const auto picture = bothFields(e, path.run, frame);
            std::vector<bool> seen(256);
            for (int line = 0; line < s.lines; ++line) {
                const int band = verticalTapRow(s, line, 0) / 45;
                if (verticalTapRow(s, line, s.vertical.taps - 1) / 45 != band) {
                    continue;
                }
                const auto samples = lineSamples(s, picture.data(), line);
                for (int k = 0; k < 720; ++k) {
                    const int column = horizontalTapInput(s.horizontal, k, 0) / 80;
                    if (horizontalTapInput(s.horizontal, k, 3) / 80 != column) {
                        continue;
                    }
                    ASSERT_EQ(samples[size_t(2 * k + 1)], band * 16 + column)
                        << e.info.name << " " << path.name << " line " << line << " luma " << k;
                    seen[size_t(band * 16 + column)] = true;
                }
                for (int m = 0; m < 360; ++m) {
                    ASSERT_EQ(samples[size_t(4 * m)], 128) << path.name << " line " << line;
                    ASSERT_EQ(samples[size_t(4 * m + 2)], 128) << path.name << " line " << line;
                }
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << e.info.name;
        }
    }
}

// 'v210' loses up to four codes in the horizontal pass (no rounding term): with neutral
// chroma, luma comes out 1 to 4 codes lower (black 61 to 63), chroma as 510 or 511.
TEST(FieldDownconvertTest, FlatV210ComesOutSlightlyLower) {
    for (const char* target : kTargets) {
        const KernelEntry& e = impl(name("v210", target));
        const PolyphaseSpec& s = specOf(e);
        for (const int y : {64, 512, 940}) {
            const auto frame = makeFrame(s, [&](int, int i) { return i % 2 ? y : 512; });
            for (const NamedPath& path : paths(e)) {
                const auto picture = bothFields(e, path.run, frame);
                for (int line = 0; line < s.lines; ++line) {
                    const auto samples = lineSamples(s, picture.data(), line);
                    for (size_t j = 0; j < samples.size(); ++j) {
                        if (j % 2) {
                            ASSERT_TRUE(samples[j] >= y - 4 && samples[j] <= y - 1)
                                << e.info.name << " " << path.name << " Y " << y << " got "
                                << samples[j];
                            if (y == 64) {
                                ASSERT_GE(samples[j], 61);
                            }
                        } else {
                            ASSERT_TRUE(samples[j] == 510 || samples[j] == 511)
                                << e.info.name << " " << path.name << " got " << samples[j];
                        }
                    }
                }
            }
        }
    }
}

// Every sample 1023 comes out as Cb 959, Y 1019, Cr 975; the four pixels past pixel 1279
// in a row's last group and bits 30-31 of every word change nothing.
TEST(FieldDownconvertTest, V210ExtremesAndIgnoredBits) {
    for (const char* target : kTargets) {
        const KernelEntry& e = impl(name("v210", target));
        const PolyphaseSpec& s = specOf(e);
        auto frame = makeFrame(s, [](int, int) { return 1023; });
        for (const NamedPath& path : paths(e)) {
            const auto picture = bothFields(e, path.run, frame);
            for (int line = 0; line < s.lines; line += 7) {
                const auto samples = lineSamples(s, picture.data(), line);
                for (size_t j = 0; j < samples.size(); ++j) {
                    static constexpr int kExpected[] = {959, 1019, 975, 1019};
                    ASSERT_EQ(samples[j], kExpected[j % 4]) << path.name << " " << line;
                }
            }
        }
        // A ramp, then the same ramp with noise past the picture and in bits 30-31.
        const auto ramp = makeFrame(s, [](int r, int i) { return (5 * i + 3 * r) % 1024; });
        auto noisy = ramp;
        const int rowBytes = sourceRowBytes(s);
        uint32_t state = 12345;
        for (size_t w = 0; w < noisy.size() / 4; ++w) {
            state = state * 1103515245u + 12345u;
            const size_t inRow = w * 4 % size_t(rowBytes);
            uint32_t word = getLE32(&noisy[4 * w]) | (state & 0xC0000000u);
            if (inRow >= 3408) {  // the last group: samples 2556..2567, pixels 1278..1283
                const int first = int(inRow - 3408) / 4 * 3;
                for (int f = 0; f < 3; ++f) {
                    if (2556 + first + f >= 2560) {
                        word = (word & ~(0x3FFu << (10 * f))) | ((state >> (3 * f)) & 0x3FF)
                                                                    << (10 * f);
                    }
                }
            }
            putLE32(&noisy[4 * w], word);
        }
        for (const NamedPath& path : paths(e)) {
            EXPECT_EQ(bothFields(e, path.run, ramp), bothFields(e, path.run, noisy))
                << e.info.name << " " << path.name;
        }
    }
}

TEST(FieldDownconvertTest, FlatRgbKeepsEveryChannel) {
    for (const char* target : kTargets) {
        const KernelEntry& e = impl(name("RGB32", target));
        const PolyphaseSpec& s = specOf(e);
        static constexpr int kPixel[] = {255, 3, 128, 77};
        const auto frame = makeFrame(s, [](int, int x) { return kPixel[x % 4]; });
        for (const NamedPath& path : paths(e)) {
            const auto picture = bothFields(e, path.run, frame);
            for (size_t x = 0; x < picture.size(); ++x) {
                ASSERT_EQ(picture[x], kPixel[x % 4]) << e.info.name << " " << path.name;
            }
        }
    }
}

// A picture of one channel gives that channel of the full result: each channel is filtered
// on its own at the same positions, whatever the byte order.
TEST(FieldDownconvertTest, RgbChannelsAreFilteredAlike) {
    const KernelEntry& e = impl(name("RGB32", "PAL_Anamorphic"));
    const PolyphaseSpec& s = specOf(e);
    std::vector<uint8_t> frame(size_t(sourceRowBytes(s)) * 720);
    fillSource(s, Pattern::kNoise, frame.data(), sourceRowBytes(s), 9);
    const auto full = bothFields(e, e.exported.field, frame);
    for (int c = 0; c < 4; ++c) {
        std::vector<uint8_t> single(frame.size());
        for (size_t x = 0; x < frame.size(); ++x) {
            single[x] = frame[x / 4 * 4 + size_t(c)];
        }
        const auto out = bothFields(e, e.exported.field, single);
        for (size_t x = 0; x < out.size(); ++x) {
            ASSERT_EQ(out[x], full[x / 4 * 4 + size_t(c)]) << "channel " << c;
        }
    }
}

// ---- Fields, scratch and strides -------------------------------------------------------

class EachKernel : public ::testing::TestWithParam<std::string> {
protected:
    const KernelEntry& entry() const { return impl(GetParam()); }
};

// Field f writes its own lines and nothing else of the picture: a lone field-0 call leaves
// every field-1 line as it was, the last PAL line included, and a field-1 call after it
// leaves the field-0 lines as that call wrote them. Past the picture only the scratch
// changes; a field with no line in the picture touches nothing.
TEST_P(EachKernel, FieldCallsWriteTheirLinesOnly) {
    const KernelEntry& e = entry();
    const PolyphaseSpec& s = specOf(e);
    const size_t lineBytes = packedLineBytes(e.info);
    const int rowBytes = sourceRowBytes(s);
    std::vector<uint8_t> frame(size_t(rowBytes) * 720);
    fillSource(s, Pattern::kNoise, frame.data(), rowBytes, 5);
    const bool ntsc = s.order == LineOrder::kFieldOddLinesFirst;
    auto fieldOf = [&](int line) { return ntsc ? 1 - line % 2 : line % 2; };

    for (const NamedPath& path : paths(e)) {
        GuardedBuffer destination(e.info.destinationBytes);
        std::memset(destination.data(), 0x3C, destination.size());
        // A field whose first line would be line N.
        path.run(frame.data(), destination.data(), rowBytes, ntsc ? 1 - s.lines : s.lines);
        ASSERT_TRUE(std::all_of(destination.data(), destination.data() + destination.size(),
                                [](uint8_t b) { return b == 0x3C; }))
            << e.info.name << " " << path.name << ": a field without lines wrote";

        path.run(frame.data(), destination.data(), rowBytes, 0);
        std::vector<uint8_t> afterField0(destination.data(),
                                         destination.data() + pictureBytes(e.info));
        for (int line = 0; line < s.lines; ++line) {
            const uint8_t* p = destination.data() + size_t(line) * lineBytes;
            const bool untouched =
                std::all_of(p, p + lineBytes, [](uint8_t b) { return b == 0x3C; });
            EXPECT_EQ(untouched, fieldOf(line) == 1)
                << e.info.name << " " << path.name << " field 0, line " << line;
        }
        path.run(frame.data(), destination.data(), rowBytes, 1);
        for (int line = 0; line < s.lines; ++line) {
            if (fieldOf(line) == 0) {
                EXPECT_EQ(std::memcmp(destination.data() + size_t(line) * lineBytes,
                                      afterField0.data() + size_t(line) * lineBytes, lineBytes),
                          0)
                    << e.info.name << " " << path.name << " field 1 changed line " << line;
            }
        }
    }
}

// With a negative srcRowBytes and the address of the row stored last, the rows are read
// upwards: the picture is the one of the frame stored the other way up. The source is
// read-only and fenced on both sides, the destination exactly the bytes needed.
TEST_P(EachKernel, NegativeRowBytesReadTheFrameUpwards) {
    const KernelEntry& e = entry();
    const PolyphaseSpec& s = specOf(e);
    const int rowBytes = sourceRowBytes(s);
    const size_t frameBytes = size_t(rowBytes) * 720;
    std::vector<uint8_t> frame(frameBytes);
    fillSource(s, Pattern::kNoise, frame.data(), rowBytes, 11);
    // Stored bottom-up, once flush against the guard before it and once against the one after.
    GuardedBuffer flushEnd(frameBytes), flushStart(frameBytes, true);
    for (GuardedBuffer* b : {&flushEnd, &flushStart}) {
        for (int r = 0; r < 720; ++r) {
            std::memcpy(b->data() + size_t(719 - r) * size_t(rowBytes),
                        &frame[size_t(r) * size_t(rowBytes)], size_t(rowBytes));
        }
        b->makeReadOnly();
    }
    const auto expected = bothFields(e, e.reference.field, frame);
    for (const NamedPath& path : paths(e)) {
        for (GuardedBuffer* b : {&flushEnd, &flushStart}) {
            GuardedBuffer destination(e.info.destinationBytes);
            const uint8_t* lastRow = b->data() + size_t(719) * size_t(rowBytes);
            path.run(lastRow, destination.data(), -rowBytes, 0);
            path.run(lastRow, destination.data(), -rowBytes, 1);
            EXPECT_TRUE(qmh::testing::sameRows(expected.data(), destination.data(), size_t(s.lines),
                                               packedLineBytes(e.info), packedLineBytes(e.info)))
                << e.info.name << " " << path.name;
        }
    }
}

std::vector<std::string> allKernels() {
    std::vector<std::string> out;
    for (const char* format : kFormats) {
        for (const char* target : kTargets) {
            out.push_back(name(format, target));
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, ::testing::ValuesIn(allKernels()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             return p.param.substr(12);
                         });

}  // namespace
}  // namespace qmh::kernels::testing
