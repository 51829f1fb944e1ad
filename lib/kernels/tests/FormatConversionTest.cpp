// The pixel-format conversions: their worked values; every path equal to the reference on
// random rows of every width from 1 to 130 and a few large ones, converting exactly `width`
// pixels (nothing written past them, nothing read past the source row, which ends at an
// inaccessible page); negative row bytes; in-place calls as the output pipeline makes them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FormatConversion.h"
#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

using format_conversion::InPlace;
using format_conversion::RowConversionSpec;

using Bytes = std::vector<uint8_t>;

const KernelEntry& entry(std::string_view name) {
    const KernelEntry* e = findEntry(name);
    if (e == nullptr) {
        throw std::runtime_error(std::string(name) + " is not defined");
    }
    return *e;
}

// One row through the exported kernel (gamma kernels with `table`).
Bytes convertRow(const KernelEntry& e, const Bytes& source, int32_t width,
                 const uint8_t* table = nullptr) {
    const size_t bytes = pixelformats::packedRowBytes(e.info.destinationFormat, uint32_t(width));
    Bytes out(bytes, 0xC3);
    if (e.info.form == KernelForm::kGamma) {
        e.exported.gamma(source.data(), out.data(), width, 0, 0, 1, table);
    } else {
        e.exported.row(source.data(), out.data(), width, 0, 0, 1);
    }
    return out;
}

Bytes words(std::initializer_list<uint32_t> words, bool bigEndian = false) {
    Bytes b;
    for (uint32_t w : words) {
        const uint32_t v = bigEndian ? __builtin_bswap32(w) : w;
        for (int i = 0; i < 4; ++i) {
            b.push_back(uint8_t(v >> (8 * i)));
        }
    }
    return b;
}
uint32_t r210(uint32_t r, uint32_t g, uint32_t b) {
    return r << 20 | g << 10 | b;
}
uint32_t rgbx(uint32_t r, uint32_t g, uint32_t b) {
    return r << 22 | g << 12 | b << 2;
}
// 'v210' words from samples in Cb Y Cr Y order, three a word.
Bytes v210(const std::vector<uint32_t>& samples) {
    Bytes b;
    for (size_t i = 0; i < samples.size(); i += 3) {
        const uint32_t w = packV210Word(samples[i], samples[i + 1], samples[i + 2]);
        for (int k = 0; k < 4; ++k) {
            b.push_back(uint8_t(w >> (8 * k)));
        }
    }
    return b;
}

struct Worked {
    const char* kernel;
    int32_t width;
    Bytes source;
    Bytes expected;
};

TEST(FormatConversionTest, WorkedValues) {
    const uint32_t white = 0xFFFFFFFF;
    const std::vector<Worked> cases = {
        // 64, 512 and 940 become 16, 128 and 235; 1023 becomes 255.
        {"Format_Conversion_v210_to_2vuy_Vector",
         6,
         v210({512, 64, 512, 940, 512, 1023, 1023, 64, 0, 940, 3, 4}),
         {128, 16, 128, 235, 128, 255, 255, 16, 0, 235, 0, 1}},
        // Y 64 and 940 with neutral chroma give 16 and 236; all zero gives Y 0, Cb 15, Cr 11.
        {"Format_Conversion_v210_709_to_2vuy_601_Vector",
         6,
         v210({512, 64, 512, 940, 0, 0, 0, 0, 512, 64, 512, 940}),
         {128, 16, 128, 236, 15, 0, 11, 0, 128, 16, 128, 236}},
        // White gives Y 234 and neutral chroma, black Y 16.
        {"Format_Conversion_ARGB_to_SD_2vuy_Vector",
         4,
         words({white, white, 0xFF, 0xFF}),
         {128, 234, 128, 234, 128, 16, 128, 16}},
        // The first pixel's left neighbour is itself: c = avg(200, avg(200, 0)) = 150.
        {"Format_Conversion_ARGB_to_SD_2vuy_Vector",
         2,
         Bytes{255, 200, 0, 0, 255, 0, 0, 0},
         {105, 67, 193, 16}},
        {"Format_Conversion_BGRA_to_SD_2vuy_Vector",
         2,
         Bytes{0, 0, 200, 255, 0, 0, 0, 255},
         {105, 67, 193, 16}},
        // An odd width writes the last pixel's Cb and Y; its missing right neighbour is itself.
        {"Format_Conversion_ARGB_to_SD_2vuy_Vector", 1, Bytes{255, 200, 0, 0}, {98, 67}},
        // 'yuvA': chroma bits 0-9, luma 10-19, the pixel's alpha 20-27.
        {"Format_Conversion_ARGB_to_SD_YUVA_Vector", 2, Bytes{0x12, 255, 255, 255, 0x34, 0, 0, 0},
         words({512 | 939u << 10 | 0x12u << 20, 512 | 64u << 10 | 0x34u << 20})},
        // Video white gives Y 235; a row starts against black: c(R) = avg(940, avg(64, 940)).
        {"Format_Conversion_r210_to_SD_2vuy_Vector",
         2,
         words({r210(940, 940, 940), r210(940, 940, 940)}, true),
         {128, 235, 128, 235}},
        {"Format_Conversion_r210_to_SD_2vuy_Vector",
         2,
         words({r210(940, 64, 64), r210(940, 64, 64)}, true),
         {99, 81, 211, 81}},
        // 64 and below give 0, 940 gives 254, 941 and above 255; alpha 255. 119 gives 15 here
        // and 16 with the other constant.
        {"Format_Conversion_r210_to_BGRA_Vector",
         3,
         words({r210(0, 64, 940), r210(941, 1023, 119), r210(65, 63, 119)}, true),
         {254, 0, 0, 255, 15, 255, 255, 255, 15, 0, 0, 255}},
        {"Format_Conversion_R10b_to_BGRA_Vector",
         1,
         words({rgbx(119, 940, 64)}, true),
         {0, 254, 16, 255}},
        {"Format_Conversion_R10l_to_BGRA_Vector",
         1,
         words({rgbx(119, 940, 64)}),
         {0, 254, 16, 255}},
        // (R 0, G 0, B 60) gives the bytes 15, 0, 0, 255.
        {"Format_Conversion_R10B_to_BGRA_Vector",
         1,
         words({rgbx(0, 0, 60)}, true),
         {15, 0, 0, 255}},
        {"Format_Conversion_R10L_to_BGRA_Vector", 1, words({rgbx(0, 0, 60) | 3}), {15, 0, 0, 255}},
        // 0, 1 and 2 give 64, 64 and 65; 512 gives 502 and 1023 940.
        {"Format_Conversion_R10B_to_r210_Vector", 2,
         words({rgbx(0, 1, 2) | 3, rgbx(512, 1023, 0)}, true),
         words({r210(64, 64, 65), r210(502, 940, 64)}, true)},
        {"Format_Conversion_R10L_to_r210_Vector", 1, words({rgbx(0, 1, 2)}),
         words({r210(64, 64, 65)}, true)},
        {"Format_Conversion_R10b_to_r210_Vector", 1, words({rgbx(0, 1023, 77) | 3}, true),
         words({r210(0, 1023, 77)}, true)},
        {"Format_Conversion_R10l_to_r210_Vector", 1, words({rgbx(5, 1023, 77)}),
         words({r210(5, 1023, 77)}, true)},
        // The token alone is rewritten, in the vector steps and in the row end alike.
        {"Remove_SOF_Tokens_From_RGB_Vector", 7,
         words(
             {0x0000FFFF, 0x0001FFFF, 0x0000FFFF, 0x0000FFFE, 0x0000FFFF, 0x1000FFFF, 0x0000FFFF}),
         words(
             {0x0000FEFF, 0x0001FFFF, 0x0000FEFF, 0x0000FFFE, 0x0000FEFF, 0x1000FFFF, 0x0000FEFF})},
    };
    for (const Worked& c : cases) {
        EXPECT_EQ(convertRow(entry(c.kernel), c.source, c.width), c.expected)
            << c.kernel << " width " << c.width;
    }
}

TEST(FormatConversionTest, GammaReplacesColourAndKeepsAlpha) {
    uint8_t identity[256], inverse[256];
    for (int i = 0; i < 256; ++i) {
        identity[i] = uint8_t(i);
        inverse[i] = uint8_t(255 - i);
    }
    const Bytes pixels = {1, 2, 3, 4, 250, 0, 128, 9};
    EXPECT_EQ(convertRow(entry("GammaCorrectARGB"), pixels, 2, identity), pixels);
    EXPECT_EQ(convertRow(entry("GammaCorrectBGRA"), pixels, 2, identity), pixels);
    EXPECT_EQ(convertRow(entry("GammaCorrectARGB"), pixels, 2, inverse),
              (Bytes{1, 253, 252, 251, 250, 255, 127, 246}));
    EXPECT_EQ(convertRow(entry("GammaCorrectBGRA"), pixels, 2, inverse),
              (Bytes{254, 253, 252, 4, 5, 255, 127, 9}));
}

// ---- Every width -------------------------------------------------------------------------

std::vector<size_t> rowFormIndices(bool inPlaceOnly = false) {
    std::vector<size_t> v;
    for (size_t i = 0; i < registry().size(); ++i) {
        const KernelEntry& e = registry()[i];
        if (e.info.form != KernelForm::kRow && e.info.form != KernelForm::kGamma) {
            continue;
        }
        const auto* spec = static_cast<const RowConversionSpec*>(e.description);
        if (!inPlaceOnly || spec->inPlace == InPlace::kShorterRows) {
            v.push_back(i);
        }
    }
    return v;
}

struct Call {
    const KernelFunction& f;
    const uint8_t* table;
    void operator()(const void* s, void* d, int32_t w, int32_t sr, int32_t dr, int32_t h) const {
        if (f.row != nullptr) {
            f.row(s, d, w, sr, dr, h);
        } else {
            f.gamma(s, d, w, sr, dr, h, table);
        }
    }
};

class RowConversion : public ::testing::TestWithParam<size_t> {
protected:
    const KernelEntry& entry() const { return registry()[GetParam()]; }
    // The functions to check: each vector path the processor has, and the exported one
    // under every feature mask.
    template <class Check>
    void forEveryPath(Check check) const {
        const KernelEntry& e = entry();
        for (int p = 0; p < kVectorPathCount; ++p) {
            const KernelFunction& f = e.vector[size_t(p)];
            if (f && (detectedCpuFeatures() & featureOf(VectorPath(p))) != 0) {
                check(f, "vector path " + std::to_string(p));
            }
        }
        for (uint32_t mask : {0u, kCpuSse2, ~0u}) {
            ScopedCpuMask scoped(mask);
            check(e.exported, "exported, mask " + std::to_string(mask));
        }
    }
};

// A random source picture whose packed rows end at an inaccessible page.
std::unique_ptr<GuardedBuffer> randomSource(size_t bytes, uint32_t seed) {
    auto b = std::make_unique<GuardedBuffer>(bytes);
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes; ++i) {
        b->data()[i] = uint8_t(random());
    }
    b->makeReadOnly();
    return b;
}

TEST_P(RowConversion, EveryWidthEqualsTheReferenceAndStaysInItsRows) {
    const KernelEntry& e = entry();
    uint8_t table[256];
    std::mt19937 random{uint32_t(GetParam())};
    for (uint8_t& t : table) {
        t = uint8_t(random());
    }
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 130; ++w) {
        widths.push_back(w);
    }
    for (int32_t w : {720, 1280, 1920, 2053}) {
        widths.push_back(w);
    }
    constexpr int32_t kHeight = 3, kPad = 16;
    for (int32_t width : widths) {
        const int32_t srcRow = int32_t(pixelformats::packedRowBytes(e.info.sourceFormat, width));
        const int32_t dstBytes =
            int32_t(pixelformats::packedRowBytes(e.info.destinationFormat, width));
        const int32_t dstRow = dstBytes + kPad;  // the padding must stay untouched
        const auto source = randomSource(size_t(srcRow) * kHeight, uint32_t(width));
        const size_t total = size_t(dstRow) * kHeight;

        Bytes expected(total, 0xC3);
        Call{e.reference, table}(source->data(), expected.data(), width, srcRow, dstRow, kHeight);
        for (int32_t r = 0; r < kHeight; ++r) {
            const uint8_t* pad = expected.data() + size_t(r) * size_t(dstRow) + dstBytes;
            ASSERT_EQ(Bytes(pad, pad + kPad), Bytes(kPad, 0xC3))
                << e.info.name << " width " << width << ": reference wrote past the row";
        }
        forEveryPath([&](const KernelFunction& f, const std::string& what) {
            // Destinations on a 32-byte boundary (rows a vector path may stream) and off one.
            for (const size_t offset : {size_t(0), size_t(16)}) {
                Bytes buffer(total + 48, 0xC3);
                uint8_t* actual = buffer.data() +
                                  (32 - reinterpret_cast<uintptr_t>(buffer.data()) % 32) % 32 +
                                  offset;
                Call{f, table}(source->data(), actual, width, srcRow, dstRow, kHeight);
                ASSERT_TRUE(qmh::testing::sameRows(expected.data(), actual, 1, total, total))
                    << e.info.name << " width " << width << " " << what << " offset " << offset;
            }
            // Upwards: the last row first in memory, the same rows in the other order.
            Bytes upwards(total, 0xC3);
            Call{f, table}(source->data() + size_t(srcRow) * (kHeight - 1),
                           upwards.data() + total - size_t(dstRow), width, -srcRow, -dstRow,
                           kHeight);
            ASSERT_TRUE(qmh::testing::sameRows(expected.data(), upwards.data(), 1, total, total))
                << e.info.name << " width " << width << " " << what << ", negative row bytes";
        });
    }
}

TEST_P(RowConversion, HeightZeroWritesNothing) {
    const KernelEntry& e = entry();
    Bytes source(64, 0x40), destination(64, 0xC3);
    uint8_t table[256] = {};
    forEveryPath([&](const KernelFunction& f, const std::string& what) {
        Call{f, table}(source.data(), destination.data(), 8, 32, 32, 0);
        EXPECT_EQ(destination, Bytes(64, 0xC3)) << e.info.name << " " << what;
    });
}

// In place as the pipeline calls them: the destination rows (as long as or shorter than the
// source rows) over the source picture, row bytes packed.
class InPlaceConversion : public RowConversion {};

TEST_P(InPlaceConversion, EqualsConvertingIntoAnotherBuffer) {
    const KernelEntry& e = entry();
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = uint8_t(i * 7 + 3);
    }
    constexpr int32_t kHeight = 4;
    for (int32_t width = 1; width <= 130; width += (width < 40 ? 1 : 13)) {
        const int32_t srcRow = int32_t(pixelformats::packedRowBytes(e.info.sourceFormat, width));
        const int32_t dstRow =
            int32_t(pixelformats::packedRowBytes(e.info.destinationFormat, width));
        ASSERT_LE(dstRow, srcRow);
        const auto source = randomSource(size_t(srcRow) * kHeight, uint32_t(width + 99));
        Bytes expected(size_t(dstRow) * kHeight, 0xC3);
        Call{e.reference, table}(source->data(), expected.data(), width, srcRow, dstRow, kHeight);
        forEveryPath([&](const KernelFunction& f, const std::string& what) {
            Bytes buffer(source->data(), source->data() + source->size());
            Call{f, table}(buffer.data(), buffer.data(), width, srcRow, dstRow, kHeight);
            EXPECT_TRUE(qmh::testing::sameRows(expected.data(), buffer.data(), kHeight,
                                               size_t(dstRow), size_t(dstRow)))
                << e.info.name << " width " << width << " " << what;
        });
    }
}

std::string kernelName(const ::testing::TestParamInfo<size_t>& p) {
    return std::string(registry()[p.param].info.name);
}
INSTANTIATE_TEST_SUITE_P(Kernels, RowConversion, ::testing::ValuesIn(rowFormIndices()), kernelName);
INSTANTIATE_TEST_SUITE_P(Kernels, InPlaceConversion, ::testing::ValuesIn(rowFormIndices(true)),
                         kernelName);

// The building block the converting upsamplers take: one row, exactly `width` pixels.
TEST(FormatConversionTest, RowBuildingBlockMatchesTheKernel) {
    using format_conversion::BgraToHd2vuy;
    const auto source = randomSource(4 * 100, 5);
    Bytes row(200, 0), vector(200, 0);
    BgraToHd2vuy::referenceRow(source->data(), row.data(), 100);
    BgraToHd2vuy::sse2Row(source->data(), vector.data(), 100);
    EXPECT_EQ(row, vector);
    Bytes kernel(200, 0);
    Format_Conversion_BGRA_to_HD_2vuy_Vector(source->data(), kernel.data(), 100, 400, 200, 1);
    EXPECT_EQ(row, kernel);
}

}  // namespace
}  // namespace qmh::kernels::testing
