// The conversion dispatcher: one table of (output, card, frame) -> (allocation, rewritten record,
// result), each converted picture checked against its kernels run directly on the same seeded
// input and then shown by the virtual card, which reads it from the live buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "OutputBuffers.h"
#include "OutputTestSupport.h"
#include "Pipeline.h"
#include "kernels/Kernels.h"
#include "pixelconversion/Transform.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::output::testing {
namespace {

// Every format-dependent flag is set on the way in, so that a conversion that must clear them can
// be seen to do so.
QuillmarshOutputFrameParamRec makeFrame(const Source& s) {
    QuillmarshOutputFrameParamRec f = frameOf(s, 7);
    f.frameFlags = FrameFlagsFormatDependent;
    return f;
}

// The expected result buffer: the kernels the row names, run on the same source.
using Oracle = std::function<void(const Source& s, uint8_t* out)>;

constexpr uint32_t k2vuy = qmhFormat8BitYUV;
constexpr uint32_t kV210 = qmhFormat10BitYUV;
constexpr uint32_t kArgb = qmhFormat8BitARGB;
constexpr uint32_t kBgra = qmhFormat8BitBGRA;
constexpr uint32_t kR210 = qmhFormat10BitRGB;

// Cases that pass 0x300 instead leave out the 'r210' bit, and their 10-bit RGB frames are then
// expected as '2vuy' or BGRA.
constexpr uint32_t kCardFlags = 0x302;  // 'r210', both keyers
constexpr uint32_t kNoRGBInSD = 0x8000;

// One row: the card and output to start, the caller's frame, then what ConversionForFrame must
// return. A row with no allocation expects the record unchanged or, with status 1, only that no
// buffer is made, so its oracle is null.
struct Case {
    const char* name;
    uint32_t setting, mode, cardFlags, cardFlags2;
    uint32_t format, width, height;
    // Expected.
    int status;
    int allocation;  // bytes of the one buffer made; 0 none
    // active is the bytes of picture in a row and stride the distance between rows; they differ
    // where the stride is rounded up, as 1432 and 1440 for 715 pixels of '2vuy'.
    uint32_t outFormat, outWidth, outHeight, active, stride;
    int indicator;
    Oracle oracle;  // null: no buffer
    bool cardShows = true;
};

// For kernels that take no picture size, so only the source stride is passed. The captures are by
// value because the table keeps these functions long after this call returns.
Oracle frame(FrameConversionKernel k, size_t offset = 0) {
    return [=](const Source& s, uint8_t* out) { k(s.data(), out + offset, int32_t(s.stride)); };
}
// skipRows and skipBytes move the start into the source for a crop; w and h then give the cropped
// size, and 0 means the source's own. For 2100x1600 cut to 2048x1556 the rows are (1600 - 1556) /
// 2 = 22; the columns are 24 pixels, 96 bytes, where the exact half of 26 would be 104 and not a
// multiple of 16.
Oracle rows(RowConversionKernel k, int32_t dstRowBytes, size_t skipRows = 0, size_t skipBytes = 0,
            uint32_t w = 0, uint32_t h = 0) {
    return [=](const Source& s, uint8_t* out) {
        k(s.data() + skipRows * s.stride + skipBytes, out, int32_t(w ? w : s.width),
          int32_t(s.stride), dstRowBytes, int32_t(h ? h : s.height));
    };
}
// '2vuy' rows of an odd width: the kernel writes 2w bytes, the half pair after them is black.
Oracle rowsOddWidth2vuy(RowConversionKernel k, int32_t dstRowBytes) {
    return [=](const Source& s, uint8_t* out) {
        k(s.data(), out, int32_t(s.width), int32_t(s.stride), dstRowBytes, int32_t(s.height));
        for (uint32_t y = 0; y < s.height; ++y) {
            // '2vuy' stores Cb Y Cr Y, so an odd last pixel leaves Cr and the second Y to fill:
            // neutral 0x80 and video black 0x10. At 715 pixels these are bytes 1430 and 1431 of an
            // active 1432.
            out[size_t(y) * dstRowBytes + 2 * s.width] = 0x80;
            out[size_t(y) * dstRowBytes + 2 * s.width + 1] = 0x10;
        }
    };
}
// offset is in source bytes and width in source pixels, 0 for the whole row. A centre cut reads
// the middle 540 of 720 pixels, so it skips 90: 180 bytes of '2vuy' at 2 a pixel, 240 of 'v210' at
// 16 bytes for 6 pixels.
Oracle upsample(UpsampleConversionKernel k, size_t offset = 0, int32_t width = 0) {
    return [=](const Source& s, uint8_t* out) {
        k(s.data() + offset, out, width ? width : int32_t(s.width), int32_t(s.stride),
          int32_t(s.height));
    };
}

// The numbers after the name are the conversion setting, the output mode and two words of card
// flags. Allocations are exact expected sizes and can exceed stride times rows:
// NtscLetterboxFrom1080 has 1440 * 360 = 518400 bytes of picture in a buffer of 549120.
const Case kCases[] = {
    {"NtscLetterboxFrom1080", 1, 12, kCardFlags, 0, k2vuy, 1920, 1080, 0, 549120, k2vuy, 720, 360,
     1440, 1440, 1, frame(Downconvert_1920x1080_2vuy_to_NTSC_Letterbox_Vector)},
    {"NtscAnamorphicFrom1440BlackFirstLine", 2, 12, kCardFlags, 0, k2vuy, 1440, 1080, 0, 730560,
     k2vuy, 720, 486, 1440, 1440, 1,
     [](const Source& s, uint8_t* out) {
         // The kernel's picture starts one row down, so the first of the 486 rows is written black
         // here; 1440 bytes are 720 pixels of '2vuy'.
         WriteBlackData_2vuy(out, 1440);
         Downconvert_1440x1080_2vuy_to_NTSC_Anamorphic_Vector(s.data(), out + 1440,
                                                              int32_t(s.stride));
     }},
    {"PalLetterboxBgraWithoutRGB", 1, 11, kCardFlags, kNoRGBInSD, kBgra, 1920, 1080, 0, 1291200,
     k2vuy, 720, 432, 1440, 1440, 1,
     [](const Source& s, uint8_t* out) {
         // Two steps in one buffer: the picture is made as 32-bit RGB with 2880-byte rows, then
         // turned into '2vuy' in place with 1440-byte rows. The buffer must therefore hold the
         // larger RGB picture, 2880 * 432 = 1244160 bytes, though the result fills half of that.
         Downconvert_1920x1080_RGB32_to_PAL_Letterbox_Vector(s.data(), out, int32_t(s.stride));
         Format_Conversion_BGRA_to_SD_2vuy_Vector(out, out, 720, 2880, 1440, 432);
     }},
    {"PalAnamorphicV210", 2, 11, kCardFlags, 0, kV210, 1920, 1080, 0, 1134720, kV210, 720, 576,
     1920, 1920, 1, frame(Downconvert_1920x1080_v210_to_PAL_Anamorphic_Vector)},
    {"PalLetterboxArgbWithRGB", 1, 11, kCardFlags, 0, kArgb, 1920, 1080, 0, 1291200, kArgb, 720,
     432, 2880, 2880, 1, frame(Downconvert_1920x1080_RGB32_to_PAL_Letterbox_Vector)},
    {"NtscLetterboxFrom540", 1, 12, kCardFlags, 0, k2vuy, 960, 540, 0, 547680, k2vuy, 720, 360,
     1440, 1440, 1, frame(Downconvert_960x540_2vuy_to_NTSC_Letterbox_Vector)},
    {"V210At540PassesUnchanged", 1, 11, kCardFlags, 0, kV210, 960, 540, 0, 0, kV210, 960, 540,
     2560, 2560, 1, nullptr, false},
    {"SdArgbWithoutRGB", 0, 0, kCardFlags, kNoRGBInSD, kArgb, 720, 486, 0, 1440 * 486 + 16, k2vuy,
     720, 486, 1440, 1440, 1, rows(Format_Conversion_ARGB_to_SD_2vuy_Vector, 1440)},
    {"SdArgbWithRGBPasses", 0, 0, kCardFlags, 0, kArgb, 720, 486, 0, 0, kArgb, 720, 486, 2880,
     2880, 1, nullptr},
    {"OddWidthArgbStrideAgrees", 0, 0, kCardFlags, kNoRGBInSD, kArgb, 715, 486, 0, 1440 * 486 + 16,
     k2vuy, 715, 486, 1432, 1440, 1, rowsOddWidth2vuy(Format_Conversion_ARGB_to_SD_2vuy_Vector, 1440)},
    {"CentreCut2vuy", 4, 0, kCardFlags, 0, k2vuy, 720, 486, 0, 699840, k2vuy, 720, 486, 1440, 1440,
     0, upsample(Horizontal_Upsample_2vuy_3_to_4_Vector, 180, 540)},
    {"CentreCutV210", 4, 2, kCardFlags, 0, kV210, 720, 576, 0, 1920 * 576, kV210, 720, 576, 1920,
     1920, 0, upsample(Horizontal_Upsample_v210_3_to_4_Vector, 240, 540)},
    {"UpsampleV210OneToTwo", 0, 14, kCardFlags, 0, kV210, 960, 1080, 0, 5120 * 1080, kV210, 1920,
     1080, 5120, 5120, 0, upsample(Horizontal_Upsample_v210_1_to_2_Vector)},
    {"Upsample2vuyThreeToEight", 0, 14, kCardFlags, 0, k2vuy, 720, 1080, 0, 3840 * 1080, k2vuy,
     1920, 1080, 3840, 3840, 0, upsample(Horizontal_Upsample_2vuy_3_to_8_Vector)},
    {"UpsampleBgraToHd2vuy", 0, 14, kCardFlags | 0x8, 0, kBgra, 1440, 1080, 0, 3840 * 1081, k2vuy,
     1920, 1080, 3840, 3840, 0, upsample(Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector)},
    {"UpsampleRgbTwoToThree", 0, 14, kCardFlags, 0, kArgb, 1280, 1080, 0, 7680 * 1080, kArgb, 1920,
     1080, 7680, 7680, 0, upsample(Horizontal_Upsample_RGB32_2_to_3_Vector)},
    {"ArgbWithoutRGBNotUpsampled", 0, 14, kCardFlags | 0x8, 0, kArgb, 1440, 1080, 0,
     2880 * 1080 + 16, k2vuy, 1440, 1080, 2880, 2880, 1,
     rows(Format_Conversion_ARGB_to_HD_2vuy_Vector, 2880)},
    {"FilmTo210", 0, 20, kCardFlags, 0, k2vuy, 2048, 1556, 0, 8192 * 1556, kR210, 2048, 1556, 8192,
     8192, 1,
     [](const Source& s, uint8_t* out) {
         QMH::PixelConversion::convertFrameToR210(s.format, s.data(), s.width, s.height,
                                                  int32_t(s.stride), out, 8192);
     }},
    {"FilmFrameThatCannotBecomeR210", 0, 20, kCardFlags, 0, qmhFormat16BitYUV, 2048, 1556, 1, 0, 0,
     0, 0, 0, 0, 1, nullptr, false},
    {"FilmR10BCroppedToBgra", 0, 20, 0x300, 0, qmhFormat10BitRGBX_FULL, 2100, 1600, 0,
     8192 * 1556 + 32, kBgra, 2048, 1556, 8192, 8192, 0,
     rows(Format_Conversion_R10B_to_BGRA_Vector, 8192, 22, 96, 2048, 1556)},
    {"R210OfOutputSizePasses", 0, 20, kCardFlags, 0, kR210, 2048, 1556, 0, 0, kR210, 2048, 1556,
     8192, 8192, 1, nullptr},
    {"SdR10bToR210StrideAgrees", 0, 0, kCardFlags, 0, qmhFormat10BitRGBX, 720, 486, 0, 3072 * 486,
     kR210, 720, 486, 2880, 3072, 0, rows(Format_Conversion_R10b_to_r210_Vector, 3072)},
    {"R210CroppedToBgra", 0, 0, 0x300, 0, kR210, 1920, 1080, 0, 2880 * 486 + 256, kBgra, 720, 486,
     2880, 2880, 0, rows(Format_Conversion_r210_to_BGRA_Vector, 2880, 296, 2400, 720, 486)},
    {"R210To2vuyOddWidth", 0, 0, 0x300, kNoRGBInSD, kR210, 701, 486, 0, 1408 * 486, k2vuy, 701, 486,
     1404, 1408, 1, rowsOddWidth2vuy(Format_Conversion_r210_to_SD_2vuy_Vector, 1408)},
    {"V210As2vuyOnHd", 0, 14, kCardFlags | 0x40, 0, kV210, 1920, 1080, 0, 3840 * 1081, k2vuy, 1920,
     1080, 3840, 3840, 1, rows(Format_Conversion_v210_to_2vuy_Vector, 3840)},
    {"CrossConvertedAtOnce", 3, 18, kCardFlags, 0, k2vuy, 1280, 720, 0, 3840 * 1080 + 30720, k2vuy,
     1920, 1080, 3840, 3840, 0,
     [](const Source& s, uint8_t* out) {
         // The same 720-row frame goes in twice, with 0 and then 1 as the last argument, and both
         // calls write into one 1080-row picture.
         Crossconvert_1280x720_2vuy_to_1080i_Vector(s.data(), out, int32_t(s.stride), 0);
         Crossconvert_1280x720_2vuy_to_1080i_Vector(s.data(), out, int32_t(s.stride), 1);
     }},
};

class Dispatcher : public RunningOutputTest, public ::testing::WithParamInterface<Case> {
protected:
    void start(const Case& c) { startOutput(c.setting, c.mode, c.cardFlags, c.cardFlags2); }
};

TEST_P(Dispatcher, ConvertsAsTheTableSays) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c));
    const Source source = makeSource(c.format, c.width, c.height, 11);
    const QuillmarshOutputFrameParamRec caller = makeFrame(source);
    QuillmarshOutputFrameParamRec frame = caller;
    // A non-null start value shows that the call itself stores null when it makes no buffer.
    void* buffer = reinterpret_cast<void*>(1);
    bool consumed = false;
    int indicator = -1;
    const int status =
        ConversionForFrame(instance_, &frame, &caller, &buffer, &consumed, &indicator);
    ASSERT_EQ(status, c.status);
    EXPECT_FALSE(consumed);
    if (c.allocation == 0) {
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(allocator_.liveCount(), 0u);
        // A frame that passes through must keep its record byte for byte, flags apart; on a
        // failing row the record is not compared here.
        if (c.status == 0) {
            QuillmarshOutputFrameParamRec expected = caller;
            expected.frameFlags = frame.frameFlags;  // the substituted mode clears two bits
            EXPECT_EQ(std::memcmp(&frame, &expected, sizeof frame), 0) << "record rewritten";
        }
        return;
    }
    ASSERT_NE(buffer, nullptr);
    // sizeOf gives -1 for a buffer that is not live, so this also proves that the buffer came from
    // the test's allocator.
    EXPECT_EQ(allocator_.sizeOf(buffer), c.allocation);
    EXPECT_EQ(allocator_.allocations, 1);
    EXPECT_EQ(frame.frameBuffer, frameAddressValue(buffer));
    EXPECT_EQ(frame.pixelFormat, c.outFormat);
    EXPECT_EQ(frame.width, c.outWidth);
    EXPECT_EQ(frame.height, c.outHeight);
    EXPECT_EQ(frame.activeRowBytes, c.active);
    EXPECT_EQ(frame.rowBytes, c.stride);
    EXPECT_EQ(indicator, c.indicator);
    // The format-dependent flags must be gone once the format has changed or the card runs a
    // substituted mode; otherwise nothing is asked of them here.
    if (c.outFormat != c.format || instance_->converting) {
        EXPECT_EQ(frame.frameFlags & FrameFlagsFormatDependent, 0u);
    }
    EXPECT_EQ(frame.frameID, caller.frameID);
    EXPECT_EQ(frame.rowBytes % 16, 0u) << "kernels get 16-byte row bytes";

    // The picture rows against the kernels run directly.
    std::vector<uint8_t> expected(size_t(c.allocation) + 4096);
    c.oracle(source, expected.data());
    const auto* got = static_cast<const uint8_t*>(buffer);
    for (uint32_t y = 0; y < frame.height; ++y) {
        // Only the active bytes count here; the tail up to the stride is the subject of
        // RowTailsOfRoundedStridesAreBlack.
        ASSERT_EQ(std::memcmp(got + size_t(y) * frame.rowBytes,
                              expected.data() + size_t(y) * frame.rowBytes, frame.activeRowBytes),
                  0)
            << "row " << y;
    }

    // The card takes the record and reads every row from the live buffer.
    if (c.cardShows) {
        ASSERT_EQ(HardwareDrawFrameNow(instance_, &frame), kIOReturnSuccess);
        const auto shown = card_->lastOutputFrame();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->pixelFormat, c.outFormat);
        EXPECT_EQ(shown->width, c.outWidth);
        for (uint32_t y = 0; y < frame.height; ++y) {
            ASSERT_EQ(std::memcmp(shown->bytes.data() + size_t(y) * shown->rowBytes,
                                  got + size_t(y) * frame.rowBytes, shown->rowBytes),
                      0)
                << "row " << y << " as the card read it";
        }
    }
    // Released only after the card has read it; TearDown turns the output off and fails the test
    // if a buffer is still live.
    releaseFrameBuffer(instance_, buffer);
}

// Every allocation that fails, and every buffer the kernels cannot use (not 16-byte aligned,
// which counts as a failed allocation), leaves the record as it was (but for the two format
// bits), no buffer and nothing held; the unusable buffer goes back to the allocator.
TEST_P(Dispatcher, FailedAllocationConvertsNothing) {
    const Case& c = GetParam();
    if (c.allocation == 0) {
        GTEST_SKIP() << "no buffer on this path";
    }
    struct Failure {
        const char* name;
        int failAt, misalignBy;
    };
    ASSERT_NO_FATAL_FAILURE(start(c));
    // The null case has to come first: failAt counts allocations over the allocator's whole life,
    // and only the first one is number 1. The later cases set failAt to 0, which never fails, and
    // shift the address instead.
    for (const Failure f : {Failure{"null", 1, 0}, Failure{"misaligned by 8", 0, 8},
                            Failure{"misaligned by 1", 0, 1}}) {
        SCOPED_TRACE(f.name);
        allocator_.failAt = f.failAt;
        allocator_.misalignBy = f.misalignBy;
        const int allocations = allocator_.allocations;
        const Source source = makeSource(c.format, c.width, c.height, 12);
        const QuillmarshOutputFrameParamRec caller = makeFrame(source);
        QuillmarshOutputFrameParamRec frame = caller;
        void* buffer = reinterpret_cast<void*>(1);
        bool consumed = false;
        int indicator = -1;
        EXPECT_EQ(ConversionForFrame(instance_, &frame, &caller, &buffer, &consumed, &indicator),
                  1);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(allocator_.allocations, allocations + 1);
        QuillmarshOutputFrameParamRec expected = caller;
        expected.frameFlags = frame.frameFlags;
        EXPECT_EQ(std::memcmp(&frame, &expected, sizeof frame), 0);
        EXPECT_EQ(allocator_.liveCount(), 0u);
        EXPECT_EQ(instance_->heldFrame.frameBuffer, 0u);
    }
}

// The case name becomes the end of the test's name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Dispatcher, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Bytes between a row's written part and its stride are black, never left as allocated.
TEST_F(OutputCardTest, RowTailsOfRoundedStridesAreBlack) {
    // The allocator lives in the test body, not the fixture, so the output has to be turned off
    // before the body ends; the fixture closes the card only later, when this object is gone.
    RecordingAllocator allocator;
    open(qmh::pellorinsim::kSDAndHDModes, kCardFlags);
    ASSERT_EQ(
        VideoOutputOn(instance_, 0, VideoOutputFlagNoDownconversion, RecordingAllocator::allocate,
                      RecordingAllocator::release, allocator.refCon(), nullptr),
        kIOReturnSuccess);
    const Source source = makeSource(qmhFormat10BitRGBX, 720, 486, 5);
    const QuillmarshOutputFrameParamRec caller = makeFrame(source);
    QuillmarshOutputFrameParamRec frame = caller;
    void* buffer = nullptr;
    bool consumed = false;
    int indicator = 0;
    ASSERT_EQ(ConversionForFrame(instance_, &frame, &caller, &buffer, &consumed, &indicator), 0);
    // 720 pixels of 4 bytes are 2880, rounded up to 3072, which leaves 192 bytes of tail in each
    // row.
    ASSERT_EQ(frame.rowBytes, 3072u);
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 2880; x < 3072; x += 4) {
            // The four bytes are one 'r210' pixel, big-endian 0x04010040: red, green and blue are
            // each 64, black in 10-bit video range.
            ASSERT_EQ(std::memcmp(p + size_t(y) * 3072 + x, "\x04\x01\x00\x40", 4), 0)
                << "row " << y << " byte " << x;
        }
    }
    releaseFrameBuffer(instance_, buffer);
    EXPECT_EQ(VideoOutputOff(instance_), kIOReturnSuccess);
    EXPECT_EQ(allocator.liveCount(), 0u);
}

}  // namespace
}  // namespace qmh::output::testing
