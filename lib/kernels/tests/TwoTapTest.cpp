// The two-tap family: the cross-converters to 1080i and the horizontal upsamplers, on the
// worked numbers of their documentation, on flat and random pictures, and every vector path
// against the scalar reference between inaccessible pages.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "KernelTestSupport.h"
#include "TwoTap.h"

namespace qmh::kernels::testing {
namespace {

using twotap::Layout;

// Looks a kernel up by its exact registry name and throws when there is none, so a misspelt name
// fails the calling test with that name in the message instead of dereferencing null.
const KernelEntry& entry(std::string_view name) {
    const KernelEntry* e = findEntry(name);
    if (e == nullptr) {
        throw std::runtime_error("no kernel " + std::string(name));
    }
    return *e;
}
// The cast is unchecked: description is an untyped pointer, so pass only kernels of the two-tap
// family. The tests here keep to that by picking entries by the Crossconvert_ and
// Horizontal_Upsample_ names.
const twotap::Spec& twoTapSpec(const KernelEntry& e) {
    return *static_cast<const twotap::Spec*>(e.description);
}

// Collects registry indices, in registry order, where both the form and the name prefix match. The
// form alone is not enough: other converters share the field form, and twoTapSpec would misread
// their descriptions.
std::vector<size_t> indices(KernelForm form, std::string_view prefix) {
    std::vector<size_t> v;
    for (size_t i = 0; i < registry().size(); ++i) {
        if (registry()[i].info.form == form && registry()[i].info.name.starts_with(prefix)) {
            v.push_back(i);
        }
    }
    return v;
}

// Sample i of a row in 2vuy order, or byte i of RGB32.
int getSample(Layout l, const uint8_t* row, int i) {
    // A 10-bit sample sits in word i / 3 at bit 10 * (i % 3). Sample 7, for example, is in word 2
    // (bytes 8 to 11), bits 10 to 19. The mask also drops bits 30 and 31.
    if (l == Layout::kYuv10) {
        return int(getLE32(row + 4 * (i / 3)) >> (10 * (i % 3))) & 0x3FF;
    }
    return row[i];
}
void setSample(Layout l, uint8_t* row, int i, int v) {
    if (l == Layout::kYuv10) {
        uint32_t w = getLE32(row + 4 * (i / 3));
        const int shift = 10 * (i % 3);
        // Read, clear and set, so that the other two samples of the word survive. The value is not
        // masked, so it must lie in 0 to 1023; a larger one would spill into the neighbouring
        // sample.
        w = (w & ~(0x3FFu << shift)) | uint32_t(v) << shift;
        putLE32(row + 4 * (i / 3), w);
    } else {
        row[i] = uint8_t(v);
    }
}

// A source picture of rows of `rowBytes`, as a function of the sample index i and row r.
template <typename F>
std::vector<uint8_t> picture(Layout l, int width, int rows, int rowBytes, F value) {
    // The 16 zero bytes after the last row are slack, so size() is larger than rows * rowBytes.
    std::vector<uint8_t> p(size_t(rowBytes) * size_t(rows) + 16, 0);
    // The sample count follows rowBytes, so the padding at the end of a row is filled through
    // value too. A v210 row of 3424 bytes has 856 words and so 2568 samples, 8 more than 1280
    // pixels need.
    const int samples = rowBytes / (l == Layout::kYuv10 ? 4 : 1) * (l == Layout::kYuv10 ? 3 : 1);
    for (int r = 0; r < rows; ++r) {
        // Values are asked for row by row with i ascending, which keeps pictures drawn from a
        // seeded generator repeatable.
        for (int i = 0; i < samples; ++i) {
            setSample(l, p.data() + size_t(r) * size_t(rowBytes), i, value(i, r));
        }
    }
    (void)width;
    return p;
}

// ---- Cross-converters ---------------------------------------------------------------------

int sourceRowBytesOf(const KernelEntry& e) {
    const auto& s = twoTapSpec(e);
    return int(twotap::sourceRowBytes(s, s.sourceWidth));
}

// Runs f once for each listed field, in that order, into one destination prefilled with `fill`,
// and returns a copy of exactly destinationBytes. Bytes the kernel left alone still hold the fill,
// which is how the callers detect stray writes.
std::vector<uint8_t> cross(const KernelEntry& e, const std::vector<uint8_t>& source, int rowBytes,
                           const KernelFunction& f, uint8_t fill = 0xC3,
                           std::vector<int> fields = {0, 1}) {
    std::vector<uint8_t> d(e.info.destinationBytes + 32, fill);
    // Moves the start up to a 16-byte boundary, using at most 15 of the 32 spare bytes. An address
    // ending in 8 moves by 8; the outer % 16 turns a step of 16 into 0 when the address is already
    // aligned.
    uint8_t* aligned = d.data() + (16 - reinterpret_cast<uintptr_t>(d.data()) % 16) % 16;
    for (int field : fields) {
        f.field(source.data(), aligned, rowBytes, field);
    }
    return std::vector<uint8_t>(aligned, aligned + e.info.destinationBytes);
}

// One colour in, exactly that colour out, first and last pixels of every line included.
TEST(TwoTapCrossTest, FlatPictureStaysFlat) {
    for (size_t index : indices(KernelForm::kField, "Crossconvert_")) {
        const KernelEntry& e = registry()[index];
        const auto& s = twoTapSpec(e);
        const int rowBytes = sourceRowBytesOf(e);
        // Four values make one period: Cb, Y, Cr, Y for the YUV layouts, with equal lumas, or the
        // four bytes of an RGB32 pixel, all different so that mixed-up channels show. The 8-bit
        // YUV colour is derived from the 10-bit one: 170, 95, 195, 95.
        const int yuv10[4] = {600, 300, 700, 300}, rgb[4] = {17, 200, 99, 3};
        const auto value = [&](int i, int) {
            return s.source == Layout::kYuv10   ? yuv10[i % 4]
                   : s.source == Layout::kRgb32 ? rgb[i % 4]
                                                : yuv10[i % 4] / 4 + 20;
        };
        const auto source = picture(s.source, s.sourceWidth, s.sourceHeight, rowBytes, value);
        const auto out = cross(e, source, rowBytes, e.exported);
        const int lineBytes = int(packedLineBytes(e.info));
        // A v210 line is counted in samples, two for each of the 1920 pixels; in the other layouts
        // each byte is a sample.
        const int samples = s.destination == Layout::kYuv10 ? 3840 : lineBytes;
        for (int j = 0; j < 1080; ++j) {
            for (int i = 0; i < samples; ++i) {
                int want = value(i, 0);
                // Going from 10 to 8 bits drops the two low bits: 600, 300, 700 become 150, 75,
                // 175. These are all multiples of 4, so the test holds whether the kernel
                // truncates or rounds.
                if (s.source == Layout::kYuv10 && s.destination == Layout::kYuv8) {
                    want >>= 2;
                }
                ASSERT_EQ(getSample(s.destination, out.data() + size_t(j) * size_t(lineBytes), i),
                          want)
                    << e.info.name << " line " << j << " sample " << i;
            }
        }
    }
}

// Luma stepping from 16 to 235 at pixel 640: 16 up to 958, 57, 193, then 235.
TEST(TwoTapCrossTest, LumaStepEdge) {
    const KernelEntry& e = entry("Crossconvert_1280x720_2vuy_to_1080i_Vector");
    const auto source = picture(Layout::kYuv8, 1280, 720, 2560, [](int i, int) {
        return i % 2 == 0 ? 128 : i / 2 < 640 ? 16 : 235;
    });
    const auto out = cross(e, source, 2560, e.exported);
    for (int line : {0, 1, 500, 1079}) {
        for (int k = 0; k < 1920; ++k) {
            // The two middle values fit tap weights of 3/16 and 13/16 with truncation: 16 + 219 *
            // 3/16 = 57.06 gives 57, and 16 + 219 * 13/16 = 193.94 gives 193.
            const int want = k <= 958 ? 16 : k == 959 ? 57 : k == 960 ? 193 : 235;
            ASSERT_EQ(out[size_t(line) * 3840 + 2 * size_t(k) + 1], want) << "luma " << k;
        }
    }
}

// The right edge: a 2vuy row mirrors about its last sample, a v210 row repeats it.
TEST(TwoTapCrossTest, LastLumaSample) {
    struct Case {
        const char* name;
        Layout layout;
        int rowBytes;
        int last;      // the last luma sample's value
        int expected;  // output luma 1919
    };
    // `last` is in source units and `expected` in destination units. Mirroring blends the 100 with
    // the 0 of pixel 1278, and 13/16 of 100 is 81.25, hence 81. Repeating the sample keeps 100,
    // and 400 in 10 bits is 100 in 8. The v210 rows take 3424 bytes because 1280 pixels need 214
    // groups of six at 16 bytes each.
    const Case cases[] = {
        {"Crossconvert_1280x720_2vuy_to_1080i_Vector", Layout::kYuv8, 2560, 100, 81},
        {"Crossconvert_1280x720_v210_to_1080i_Vector", Layout::kYuv10, 3424, 100, 100},
        {"Crossconvert_1280x720_v210_to_1080i_2vuy_Vector", Layout::kYuv10, 3424, 400, 100},
    };
    for (const Case& c : cases) {
        const KernelEntry& e = entry(c.name);
        // Only the last luma sample, number 2559, is non-zero. The padding samples after it in a
        // v210 row are zero as well, so a kernel that blended them in would fall short of the
        // expected value.
        const auto source = picture(c.layout, 1280, 720, c.rowBytes,
                                    [&](int i, int) { return i == 2 * 1279 + 1 ? c.last : 0; });
        const auto out = cross(e, source, c.rowBytes, e.exported);
        const int lineBytes = int(packedLineBytes(e.info));
        const Layout dst = twoTapSpec(e).destination;
        for (int line : {0, 3, 1079}) {
            EXPECT_EQ(getSample(dst, out.data() + size_t(line) * size_t(lineBytes), 2 * 1919 + 1),
                      c.expected)
                << c.name << " line " << line;
        }
    }
}

// Field f writes lines f, f + 2, ... and nothing else; a field of 1080 writes nothing; the two
// fields of one destination make the reference picture; a negative row stride reads upwards.
TEST(TwoTapCrossTest, FieldsLinesAndRowOrder) {
    for (size_t index : indices(KernelForm::kField, "Crossconvert_")) {
        const KernelEntry& e = registry()[index];
        const auto& s = twoTapSpec(e);
        const int rowBytes = sourceRowBytesOf(e);
        std::mt19937 random{uint32_t(index)};
        const auto source = picture(
            s.source, s.sourceWidth, s.sourceHeight, rowBytes,
            [&](int, int) { return int(random() % 1024) >> (s.source == Layout::kYuv10 ? 0 : 2); });
        const size_t lineBytes = packedLineBytes(e.info);
        // The reference writes both fields here, and each exported single-field run below is
        // compared with the matching lines of this picture.
        const auto both = cross(e, source, rowBytes, e.reference);
        for (int field : {0, 1}) {
            const auto one = cross(e, source, rowBytes, e.exported, 0xC3, {field});
            for (size_t j = 0; j < 1080; ++j) {
                const uint8_t* line = one.data() + j * lineBytes;
                if (int(j % 2) == field) {
                    ASSERT_EQ(std::memcmp(line, both.data() + j * lineBytes, lineBytes), 0)
                        << e.info.name << " line " << j;
                } else {
                    ASSERT_EQ(std::count(line, line + lineBytes, uint8_t(0xC3)),
                              ptrdiff_t(lineBytes))
                        << e.info.name << " field " << field << " wrote line " << j;
                }
            }
        }
        // The whole destination is checked, including any bytes needed beyond the 1080 lines.
        const auto none = cross(e, source, rowBytes, e.exported, 0xC3, {1080});
        EXPECT_EQ(std::count(none.begin(), none.end(), uint8_t(0xC3)), ptrdiff_t(none.size()));
        // The same picture stored bottom row first, read with a negative stride.
        std::vector<uint8_t> flipped(source.size());
        for (int r = 0; r < s.sourceHeight; ++r) {
            std::memcpy(flipped.data() + size_t(s.sourceHeight - 1 - r) * size_t(rowBytes),
                        source.data() + size_t(r) * size_t(rowBytes), size_t(rowBytes));
        }
        // This repeats the alignment done in cross, which cannot be used because it passes the
        // start of the source vector, whereas a negative stride needs a pointer to the row stored
        // last.
        std::vector<uint8_t> d(e.info.destinationBytes + 32, 0xC3);
        uint8_t* aligned = d.data() + (16 - reinterpret_cast<uintptr_t>(d.data()) % 16) % 16;
        for (int field : {0, 1}) {
            // Picture row 0 is stored last, so the call starts there and steps back by rowBytes
            // for each following row.
            e.exported.field(flipped.data() + size_t(s.sourceHeight - 1) * size_t(rowBytes),
                             aligned, -rowBytes, field);
        }
        // The comparison covers all destinationBytes. Any bytes past the picture must match too,
        // which works because both buffers were filled with 0xC3.
        EXPECT_EQ(std::memcmp(aligned, both.data(), both.size()), 0) << e.info.name;
    }
}

// ---- Upsamplers ---------------------------------------------------------------------------

struct Upsampled {
    // Owns the destination, so pointers from data() are valid only while this object lives.
    // `rowBytes` is the distance between output rows and can exceed the bytes a kernel writes in a
    // row.
    std::unique_ptr<GuardedBuffer> buffer;
    size_t rowBytes;
};

// `height` rows of `width` pixels from `source`, the destination ending at an inaccessible page.
Upsampled stretch(const KernelEntry& e, const UpsampleConversionKernel f, const uint8_t* source,
                  int width, int srcRowBytes, int height, uint8_t fill = 0xC3) {
    const auto& s = twoTapSpec(e);
    Upsampled u;
    // The kernel gets no destination stride, so this must equal the row distance it works out
    // itself from the width.
    u.rowBytes = size_t(twotap::outputRowBytes(s, width));
    // The 'BGRA' to '2vuy' kernels take one more row as scratch.
    const size_t rows = size_t(height > 0 ? height : 1) + (s.convert != twotap::Convert::kNone);
    u.buffer = std::make_unique<GuardedBuffer>(u.rowBytes * rows);
    std::memset(u.buffer->data(), fill, u.buffer->size());
    f(source, u.buffer->data(), width, srcRowBytes, height);
    return u;
}

// The parameter is an index into registry(), not a position among the upsamplers.
class UpsamplerWalk : public ::testing::TestWithParam<size_t> {};

// Random rows between inaccessible pages, read-only: every path gives the reference's bytes,
// by itself and as the exported function picks it under each feature mask.
TEST_P(UpsamplerWalk, EveryPathEqualsTheReference) {
    const KernelEntry& e = registry()[GetParam()];
    const auto& s = twoTapSpec(e);
    // The 2:3 'BGRA' to '2vuy' kernel takes widths of whole multiples of 16 only.
    const std::vector<int> widths =
        s.convert == twotap::Convert::kStretchThenConvert
            ? std::vector<int>{720, 16, 32, 736}
            : std::vector<int>{720, 720 + s.blockIn - 1, s.blockIn, 2 * s.blockIn, 3 * s.blockIn};
    // Besides the plain 720, the non-converting widths include 720 + blockIn - 1, which can leave
    // an incomplete block at the end of the row, and one to three single blocks, where the edge
    // handling makes up much of the work.
    for (int width : widths) {
        const int height = 3;
        const int rowBytes = int(twotap::sourceRowBytes(s, width));
        GuardedBuffer source(size_t(rowBytes) * height);
        std::mt19937 random(uint32_t(GetParam() * 7 + uint32_t(width)));
        for (size_t i = 0; i < source.size(); ++i) {
            source.data()[i] = uint8_t(random());
        }
        // Must come after the filling loop; from here on a kernel that writes to its source
        // faults.
        source.makeReadOnly();
        const auto reference =
            stretch(e, e.reference.upsample, source.data(), width, rowBytes, height);
        // Bytes of finished pixels in a row, 4 each for RGB32 and 2 for 2vuy. The 0 for v210 is a
        // placeholder, since its pixels have no whole byte size and `bytes` below takes another
        // route.
        const size_t written =
            size_t(twotap::outputPixels(s, width)) * (s.destination == Layout::kRgb32  ? 4
                                                      : s.destination == Layout::kYuv8 ? 2
                                                                                       : 0);
        // v210 packs six pixels into 16 bytes, so 960 output pixels give 160 groups and 2560
        // bytes. The division comes first, so an incomplete group would not be counted.
        const size_t bytes = s.destination == Layout::kYuv10
                                 ? size_t(twotap::outputPixels(s, width)) / 6 * 16
                                 : written;
        for (const auto& [name, features] :
             std::vector<std::pair<const char*, uint32_t>>{{"scalar", 0u},
                                                           {"SSE2", kCpuSse2},
                                                           {"SSSE3", kCpuSse2 | kCpuSsse3},
                                                           {"all", ~0u}}) {
            // Lives for one pass of the loop, so the features are restored before the next mask
            // and before the vector paths are called directly below.
            ScopedCpuMask mask(features);
            const auto out =
                stretch(e, e.exported.upsample, source.data(), width, rowBytes, height);
            // Whole rows are compared, unwritten tail included, so a path that writes further than
            // the reference fails even when its pixels are right.
            EXPECT_TRUE(qmh::testing::sameRows(reference.buffer->data(), out.buffer->data(),
                                               size_t(height), reference.rowBytes,
                                               reference.rowBytes))
                << e.info.name << " width " << width << " features " << name;
        }
        for (const VectorPath path : {VectorPath::kSse2, VectorPath::kSsse3}) {
            // Calling a path the processor lacks would stop the program with an illegal
            // instruction, so it is skipped.
            if ((detectedCpuFeatures() & featureOf(path)) == 0) {
                continue;
            }
            const auto out =
                stretch(e, e.vector[size_t(path)].upsample, source.data(), width, rowBytes, height);
            EXPECT_TRUE(qmh::testing::sameRows(reference.buffer->data(), out.buffer->data(),
                                               size_t(height), reference.rowBytes,
                                               reference.rowBytes))
                << e.info.name << " path " << int(path) << ", width " << width;
        }
        // Whole blocks only: the bytes past them keep their fill.
        for (int r = 0; r < height; ++r) {
            const uint8_t* row = reference.buffer->data() + size_t(r) * reference.rowBytes;
            // Checking the reference is enough: the paths run above were compared with it over the
            // full row, so their tails hold the same fill.
            EXPECT_EQ(std::count(row + bytes, row + reference.rowBytes, uint8_t(0xC3)),
                      ptrdiff_t(reference.rowBytes - bytes))
                << e.info.name << " width " << width;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, UpsamplerWalk,
                         ::testing::ValuesIn(indices(KernelForm::kUpsample, "Horizontal_")),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             // Cuts the 20 characters of "Horizontal_Upsample_", leaving for
                             // instance 2vuy_1_to_2_Vector. substr throws on a shorter name, and
                             // the rest must be unique and made of letters, digits and underscores
                             // for GoogleTest to accept it.
                             return std::string(registry()[p.param].info.name.substr(20));
                         });

// A row of one colour comes out as that colour everywhere.
TEST(TwoTapUpsampleTest, FlatRowStaysFlat) {
    for (size_t index : indices(KernelForm::kUpsample, "Horizontal_")) {
        const KernelEntry& e = registry()[index];
        const auto& s = twoTapSpec(e);
        if (s.convert != twotap::Convert::kNone) {
            continue;  // BgraTo2vuy below
        }
        const int width = 144, rowBytes = int(twotap::sourceRowBytes(s, width));
        // Entries 1 and 3 are both luma in the YUV layouts and so must be equal; in RGB32 the last
        // byte gets its own value so that a channel mix-up shows.
        const int colour[4] = {s.source == Layout::kYuv10 ? 700 : 77, 180, 140,
                               s.source == Layout::kRgb32 ? 9 : 180};
        const auto source =
            picture(s.source, width, 2, rowBytes, [&](int i, int) { return colour[i % 4]; });
        const auto out = stretch(e, e.exported.upsample, source.data(), width, rowBytes, 2);
        // Without conversion both sides have the same layout, so four samples a pixel for RGB32
        // and two for YUV hold for the output as well. The loop reaches both ends of the row,
        // where the edge rule applies.
        const int samples =
            int(twotap::outputPixels(s, width)) * (s.source == Layout::kRgb32 ? 4 : 2);
        for (int r = 0; r < 2; ++r) {
            for (int i = 0; i < samples; ++i) {
                ASSERT_EQ(
                    getSample(s.destination, out.buffer->data() + size_t(r) * out.rowBytes, i),
                    colour[i % 4])
                    << e.info.name << " sample " << i;
            }
        }
    }
}

TEST(TwoTapUpsampleTest, WorkedNumbers) {
    // 1:2 on luma 10, 20, 30, ...: 12, 12, 17, 22, 27 (the mirrored left edge).
    {
        const KernelEntry& e = entry("Horizontal_Upsample_2vuy_1_to_2_Vector");
        const auto source = picture(Layout::kYuv8, 16, 1, 32,
                                    [](int i, int) { return i % 2 ? 10 * (i / 2 + 1) : 128; });
        const auto out = stretch(e, e.exported.upsample, source.data(), 16, 32, 1);
        // Weights 3/4 and 1/4 with truncation give these: output 1 is (3 * 10 + 20) / 4 = 12.5,
        // output 2 is (10 + 3 * 20) / 4 = 17.5. Output 0 takes pixel 1 as its missing left
        // neighbour and gets 12 as well; repeating the edge pixel would give 10.
        const int want[] = {12, 12, 17, 22, 27};
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(out.buffer->data()[2 * k + 1], want[k]) << "luma " << k;
        }
    }
    // RGB32 2:3, all 0 but the last pixel's 128: the last output is 107 (right tap pixel W-2).
    {
        const KernelEntry& e = entry("Horizontal_Upsample_RGB32_2_to_3_Vector");
        const auto source =
            picture(Layout::kRgb32, 16, 1, 64, [](int i, int) { return i >= 60 ? 128 : 0; });
        const auto out = stretch(e, e.exported.upsample, source.data(), 16, 64, 1);
        for (int ch = 0; ch < 4; ++ch) {
            // Sixteen pixels become 24, so 23 is the last. The second tap falls on pixel 14, which
            // is 0, and pulls the result below 128; repeating the edge would leave 128. All four
            // bytes are filtered alike.
            EXPECT_EQ(out.buffer->data()[4 * 23 + ch], 107);
        }
    }
    // The centre cut of a 720-pixel row: 'v210' at +240 bytes and '2vuy' at +180 bytes, width
    // 540; pixel 89 has no influence, the 'v210' kernel reads pixel 630.
    for (int y89 : {0, 1000}) {
        // Both values of pixel 89 must meet the same expectations, which shows that the checked
        // outputs ignore the pixel left of the cut.
        const auto lumaOf = [&](int k) { return k == 89 ? y89 : (k * 37 + 11) % 1024; };
        const auto v210 = picture(Layout::kYuv10, 720, 1, 1920,
                                  [&](int i, int) { return i % 2 ? lumaOf(i / 2) : 512; });
        const KernelEntry& e10 = entry("Horizontal_Upsample_v210_3_to_4_Vector");
        // 240 bytes are 15 groups of six, so the cut starts at pixel 90 and its 540 pixels end at
        // 629. The first output is pixel 90 unchanged. The last one blends in pixel 630, beyond
        // the given width, so the source must be readable there: (28 * 756 + 4 * 793) / 32 = 760.
        const auto out10 = stretch(e10, e10.exported.upsample, v210.data() + 240, 540, 1920, 1);
        EXPECT_EQ(getSample(Layout::kYuv10, out10.buffer->data(), 1), lumaOf(90));
        EXPECT_EQ(getSample(Layout::kYuv10, out10.buffer->data(), 2 * 719 + 1),
                  (28 * lumaOf(629) + 4 * lumaOf(630)) / 32);
        const auto yuv8 = picture(Layout::kYuv8, 720, 1, 1440,
                                  [&](int i, int) { return i % 2 ? lumaOf(i / 2) / 4 : 128; });
        const KernelEntry& e8 = entry("Horizontal_Upsample_2vuy_3_to_4_Vector");
        const auto out8 = stretch(e8, e8.exported.upsample, yuv8.data() + 180, 540, 1440, 1);
        // The 2vuy kernel stays inside the cut. At the left it mirrors, taking pixel 91 as the
        // outer tap: (112 * 67 + 16 * 76) / 128 = 68. At the right the last output is pixel 629
        // alone, 756 / 4 = 189.
        EXPECT_EQ(out8.buffer->data()[1], (112 * (lumaOf(90) / 4) + 16 * (lumaOf(91) / 4)) / 128);
        EXPECT_EQ(out8.buffer->data()[2 * 719 + 1], lumaOf(629) / 4);
    }
}

// Flat 'BGRA' rows into '2vuy': the 3:4 kernel converts with truncation, the 2:3 one rounds.
TEST(TwoTapUpsampleTest, FlatBgraTo2vuy) {
    struct Case {
        const char* name;
        int grey;  // B, G and R
        int cb, y, cr;
    };
    // Grey 128 tells the kernels apart. With the coefficients of the stage test below, luma is 16
    // + 28149 * 128 / 32768 = 125.96, which truncates to 125 and rounds to 126. The Cb
    // coefficients sum to -1, so Cb is just under 128 and truncates to 127; those of Cr sum to 0
    // and give 128 either way.
    const Case cases[] = {
        {"Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector", 128, 127, 125, 128},
        {"Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector", 0, 128, 16, 128},
        {"Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector", 255, 127, 235, 128},
        {"Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector", 128, 128, 126, 128},
        {"Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector", 0, 128, 16, 128},
        {"Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector", 255, 128, 235, 128},
    };
    for (const Case& c : cases) {
        const KernelEntry& e = entry(c.name);
        const auto& s = twoTapSpec(e);
        const int width = 144, height = 3;
        // The fourth byte of each pixel gets a value unlike the grey, so a kernel that let it into
        // the colour would fail.
        const auto source = picture(Layout::kRgb32, width, height, 4 * width,
                                    [&](int i, int) { return i % 4 == 3 ? 0x5A : c.grey; });
        for (const uint32_t features : {0u, ~0u}) {
            ScopedCpuMask mask(features);
            const auto out =
                stretch(e, e.exported.upsample, source.data(), width, 4 * width, height);
            const int want[4] = {c.cb, c.y, c.cr, c.y};
            const int samples = int(twotap::outputPixels(s, width)) * 2;
            for (int r = 0; r < height; ++r) {
                for (int i = 0; i < samples; ++i) {
                    ASSERT_EQ(out.buffer->data()[size_t(r) * out.rowBytes + size_t(i)], want[i % 4])
                        << c.name << " grey " << c.grey << " row " << r << " sample " << i;
                }
            }
        }
    }
}

// The converting kernels against their stages run one after the other: the 3:4 one is the HD
// row converter then the '2vuy' 3:4 stretch, the 2:3 one the RGB32 2:3 stretch then each pair
// converted with its rounded average.
TEST(TwoTapUpsampleTest, BgraTo2vuyEqualsItsStages) {
    // The 36 extra bytes per source row hold random data too, so a kernel that steps by the width
    // instead of the stride goes wrong from the second row on.
    const int width = 720, height = 4, srcRowBytes = 4 * width + 36;
    std::mt19937 random(20);
    std::vector<uint8_t> source(size_t(srcRowBytes) * height);
    for (auto& b : source) {
        b = uint8_t(random());
    }
    {
        const KernelEntry& e = entry("Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector");
        const KernelEntry& convert = entry("Format_Conversion_BGRA_to_HD_2vuy_Vector");
        const KernelEntry& stretchEntry = entry("Horizontal_Upsample_2vuy_3_to_4_Vector");
        std::vector<uint8_t> yuv(size_t(2 * width) * height);
        // The intermediate rows are packed at 2 * width bytes, and the stretch below must be given
        // that same figure as its source stride.
        convert.reference.row(source.data(), yuv.data(), width, srcRowBytes, 2 * width, height);
        const auto want = stretch(stretchEntry, stretchEntry.reference.upsample, yuv.data(), width,
                                  2 * width, height);
        for (const uint32_t features : {0u, ~0u}) {
            ScopedCpuMask mask(features);
            const auto out =
                stretch(e, e.exported.upsample, source.data(), width, srcRowBytes, height);
            EXPECT_TRUE(qmh::testing::sameRows(want.buffer->data(), out.buffer->data(),
                                               size_t(height), want.rowBytes, out.rowBytes))
                << "features " << features;
        }
    }
    {
        const KernelEntry& e = entry("Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector");
        const KernelEntry& stretchEntry = entry("Horizontal_Upsample_RGB32_2_to_3_Vector");
        const auto rgb = stretch(stretchEntry, stretchEntry.reference.upsample, source.data(),
                                 width, srcRowBytes, height);
        // 720 pixels become 1080, an even number, so the loop below covers the row in 540 whole
        // pairs.
        const int outWidth = 3 * width / 2;
        std::vector<uint8_t> want(size_t(2 * outWidth) * height);
        for (int r = 0; r < height; ++r) {
            const uint8_t* p = rgb.buffer->data() + size_t(r) * rgb.rowBytes;
            uint8_t* d = want.data() + size_t(r) * size_t(2 * outWidth);
            const auto y = [](const uint8_t* q) {
                // Bytes 0, 1 and 2 are blue, green and red. The 16.5 is the black level 16 plus
                // the half that makes floor round to nearest: white gives 219.05 + 16.5 and so
                // 235.
                return std::floor((5997 * q[2] + 20120 * q[1] + 2032 * q[0]) / 32768.0 + 16.5);
            };
            for (int k = 0; k < outWidth / 2; ++k) {
                const uint8_t* a = p + 8 * k;
                // The averages are computed in integers before they become double, so halves round
                // up: 10 and 13 give 12. Chroma comes from this average, while each pixel of the
                // pair keeps its own luma.
                const double cb = (a[0] + a[4] + 1) / 2, cg = (a[1] + a[5] + 1) / 2,
                             cr = (a[2] + a[6] + 1) / 2;
                // With bytes as input the sum stays between about 16.5 and 240.4, so the cast to a
                // byte cannot wrap and no clamp is needed.
                d[4 * k] =
                    uint8_t(std::floor((-3310 * cr - 11076 * cg + 14385 * cb) / 32768.0 + 128.5));
                d[4 * k + 1] = uint8_t(y(a));
                d[4 * k + 2] =
                    uint8_t(std::floor((14385 * cr - 13074 * cg - 1311 * cb) / 32768.0 + 128.5));
                d[4 * k + 3] = uint8_t(y(a + 4));
            }
        }
        for (const uint32_t features : {0u, ~0u}) {
            ScopedCpuMask mask(features);
            const auto out =
                stretch(e, e.exported.upsample, source.data(), width, srcRowBytes, height);
            EXPECT_TRUE(qmh::testing::sameRows(want.data(), out.buffer->data(), size_t(height),
                                               size_t(2 * outWidth), out.rowBytes))
                << "features " << features;
        }
    }
}

// No rows, no writes.
TEST(TwoTapUpsampleTest, NoRowsWriteNothing) {
    for (size_t index : indices(KernelForm::kUpsample, "Horizontal_")) {
        const KernelEntry& e = registry()[index];
        const std::vector<uint8_t> source(4096, 0);
        // Height is 0, yet stretch still provides one filled row, or two for a converting kernel,
        // so a kernel that handled a row before testing the count would be noticed.
        const auto out = stretch(e, e.exported.upsample, source.data(), 144, 512, 0);
        EXPECT_EQ(
            std::count(out.buffer->data(), out.buffer->data() + out.buffer->size(), uint8_t(0xC3)),
            ptrdiff_t(out.buffer->size()))
            << e.info.name;
    }
}

}  // namespace
}  // namespace qmh::kernels::testing
