/*
 * Pins the driver's binary contract to literal numbers: record layouts, flag bits, status codes,
 * pixel format codes and row sizes. The layout tests fill a byte image with put at fixed offsets,
 * turn it into a record, mostly through fromImage, and compare the fields with what was written.
 * The offsets are written out, not taken from the record types, so a field that moves or changes
 * size fails here even though the code using it still compiles. Each test builds its own data and
 * shares no state with the others.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "hardware/CardDriver.h"
#include "hardware/DriverRecords.h"
#include "hardware/HardwareDescription.h"
#include "hardware/OutputFrame.h"
#include "hardware/PixelFormats.h"
#include "iokit/IOReturn.h"

namespace {

// Writes `value` little-endian at `offset` of a record image.
void put(std::vector<uint8_t>& image, size_t offset, uint64_t value, size_t width) {
    // The lowest byte goes first, so 0x1234 with width 2 is stored as 0x34, 0x12. Bytes of the
    // value beyond width are dropped, and width must not exceed 8, because a shift by 64 is
    // undefined. A position outside the image makes at() throw, which fails the test.
    for (size_t i = 0; i < width; ++i) {
        image.at(offset + i) = uint8_t(value >> (8 * i));
    }
}

// Reinterprets an image as a record. Copying raw bytes into an object is defined only for
// trivially copyable types, hence the assertion. The image is little-endian and is copied as it
// is, so the fields come out right only on a little-endian host.
template <typename Rec>
Rec fromImage(const std::vector<uint8_t>& image) {
    static_assert(std::is_trivially_copyable_v<Rec>);
    // Checks the record's total size, which the field offsets alone would not reveal if something
    // were added at the end.
    EXPECT_EQ(image.size(), sizeof(Rec));
    Rec r;
    std::memcpy(&r, image.data(), sizeof r);
    return r;
}

// A field read from a record image written at the offsets the driver uses.
struct FieldCase {
    size_t offset;
    size_t width;
    uint64_t value;
};

// Every value in the table is different, so two swapped fields of equal width cannot pass. Offsets
// missing from the table, such as 20 to 31, stay zero and are not checked.
TEST(Records, OutputFrameLayout) {
    const FieldCase fields[] = {
        {0, 8, 0x1122334455667788},
        {8, 4, 7680},
        {12, 4, 8192},
        {16, 4, 1080},
        {32, 4, 1920},
        {36, 4, qmhFormat10BitYUV},
        {40, 4, FrameFlagNoPairing | FrameFlagRealign},
        {48, 8, 0xA1A2A3A4A5A6A7A8},
        {72, 8, 0xB1B2B3B4B5B6B7B8},
        {136, 8, 1001},
        {144, 8, 2002},
        {152, 8, 60000},
        {160, 1, 0xAB},
    };
    std::vector<uint8_t> image(168);
    for (const FieldCase& f : fields) {
        put(image, f.offset, f.value, f.width);
    }
    const auto r = fromImage<QuillmarshOutputFrameParamRec>(image);
    // Must keep the order of the table above, since the loop pairs the two by index. Widening to
    // 64 bits makes a field that is too narrow show up as a lost upper part.
    const uint64_t got[] = {r.frameBuffer,
                            r.activeRowBytes,
                            r.rowBytes,
                            r.height,
                            r.width,
                            r.pixelFormat,
                            r.frameFlags,
                            r.vancField1Buffer,
                            r.vancField2Buffer,
                            r.displayTime,
                            r.displayDuration,
                            r.displayTimeScale,
                            r.frameID};
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(got[i], fields[i].value) << "offset " << fields[i].offset;
    }
}

// The literals are what the driver sees. FrameFlagsFormatDependent is a mask of two bits, 0x18 in
// all, not a single flag.
TEST(Records, FrameFlagBits) {
    EXPECT_EQ(FrameFlagSingleField, 0x1u);
    EXPECT_EQ(FrameFlagRowsReversed, 0x2u);
    EXPECT_EQ(FrameFlagsFormatDependent, 0x8u | 0x10u);
    EXPECT_EQ(FrameFlagRealign, 0x80u);
    EXPECT_EQ(FrameFlagNoPairing, 0x400u);
}

TEST(Records, HardwareDescriptionLayout) {
    // The filler is nonzero so that a field read from the wrong place gives 0xEE bytes and not a
    // plausible zero.
    std::vector<uint8_t> image(88, 0xEE);
    // Bits 50 and 0 together show that the mode mask is a full 64 bits wide. The cast comes before
    // the shift because shifting a plain int by 50 is undefined.
    put(image, 8, (uint64_t(1) << 50) | 1, 8);
    put(image, 32, HardwareFlagExternalKeyer | HardwareFlagRemoveSOFTokens, 4);
    put(image, 36, HardwareFlagNoRGBInSD, 4);
    put(image, 40, HardwareFlagRGBIn4K, 4);
    const auto r = fromImage<HardwareDescriptionRec>(image);
    EXPECT_EQ(r.supportedDisplayModes, (uint64_t(1) << 50) | 1);
    // The external keyer bit 0x200 and the token bit 0x40000000, combined in the first flag word.
    EXPECT_EQ(r.hardwareFlags, 0x40000200u);
    EXPECT_EQ(r.hardwareFlags2, 0x8000u);
    EXPECT_EQ(r.hardwareFlags3, 0x200u);
    // Paired with the expected values by position, so a flag added here needs its value at the
    // same place in the next array.
    const uint32_t flags[] = {HardwareFlagR210Output,        HardwareFlagRGBXOutput,
                              HardwareFlagNoRGBAboveSD,      HardwareFlagNoRGB1080HighRate,
                              HardwareFlagNoRGBDoubleHeight, HardwareFlagV210As2vuyInHD,
                              HardwareFlagRGBAsYUVAInSD,     HardwareFlagInternalKeyer,
                              HardwareFlagExternalKeyer,     HardwareFlagRemoveSOFTokens};
    const uint32_t expected[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x40000000};
    for (size_t i = 0; i < std::size(flags); ++i) {
        EXPECT_EQ(flags[i], expected[i]);
    }
}

// Covers the array members through single elements: a hit on element 1 or 2 at its literal offset
// fixes both the start and the spacing of the array.
TEST(Records, CompletedInputFrameLayout) {
    std::vector<uint8_t> image(160);
    put(image, 0, 5, 1);
    put(image, 4, CompletedInputFlagSecondFieldOdd, 4);
    // Element 1 of an array of 8-byte values, which therefore starts at offset 16.
    put(image, 24, 0x0102030405060708, 8);
    put(image, 40, qmhFormat8BitYUV, 4);
    put(image, 56, 0x7000000000001000, 8);
    put(image, 64, 0x7000000000002000, 8);
    put(image, 72, 0xFEDCBA9876543210, 8);
    put(image, 80, 1440, 4);
    put(image, 84, 486, 4);
    put(image, 96, 3, 2);        // segment 2 line count
    put(image, 104, 2, 2);       // segment 3 lines to black out
    put(image, 110, 0xFFFF, 2);  // no source for picture line 2
    put(image, 108, 4, 2);
    put(image, 132, 0x400, 4);
    put(image, 152, 0x99, 1);
    const auto r = fromImage<CompletedInputFrameRec>(image);
    EXPECT_EQ(r.frameID, 5);
    EXPECT_EQ(r.frameFlags, 0x10u);
    EXPECT_EQ(r.driverValues16[1], 0x0102030405060708u);
    EXPECT_EQ(r.pixelFormat, qmhFormat8BitYUV);
    EXPECT_EQ(r.frameBuffer, 0x7000000000001000u);
    EXPECT_EQ(r.secondFieldBuffer, 0x7000000000002000u);
    EXPECT_EQ(r.secondFieldReleaseToken, 0xFEDCBA9876543210u);
    EXPECT_EQ(r.rowBytes, 1440u);
    EXPECT_EQ(r.pictureLines, 486u);
    EXPECT_EQ(r.segments[1].lineCount, 3);
    EXPECT_EQ(r.segments[2].blackOutLines, 2);
    EXPECT_EQ(r.replicationSource[1], 4);
    EXPECT_EQ(r.replicationSource[2], -1);
    EXPECT_EQ(r.firstDataBlockOffset, 0x400u);
    EXPECT_EQ(r.driverByte152, 0x99);
}

TEST(Records, TransferRecordsPlaceAddressesWhereTheServiceWritesThem) {
    // The XPC service writes a buffer address and reads the id or byte count at these bytes.
    std::vector<uint8_t> provide(40);
    put(provide, 0, 0x1234, 8);
    // Must read back as 255: a signed byte would give -1 and fail the comparison.
    put(provide, 32, 0xFF, 1);
    EXPECT_EQ(fromImage<ProvideInputFrameParamRec>(provide).frameBuffer, 0x1234u);
    EXPECT_EQ(fromImage<ProvideInputFrameParamRec>(provide).frameID, 0xFF);

    std::vector<uint8_t> write(32);
    put(write, 8, 0x5678, 8);
    put(write, 24, 0x9ABC, 8);
    EXPECT_EQ(fromImage<AudioOutputWriteParamRec>(write).sampleBuffer, 0x5678u);
    EXPECT_EQ(fromImage<AudioOutputWriteParamRec>(write).argument6, 0x9ABCu);

    std::vector<uint8_t> read(24);
    put(read, 0, 0xDEF0, 8);
    put(read, 8, 4096, 4);
    put(read, 12, 77, 4);
    EXPECT_EQ(fromImage<AudioInputReadParamRec>(read).sampleBuffer, 0xDEF0u);
    EXPECT_EQ(fromImage<AudioInputReadParamRec>(read).byteCount, 4096u);
    EXPECT_EQ(fromImage<AudioInputReadParamRec>(read).inOutValue, 77u);

    // Start record written as {u32 a, u32 b, u64 start time, i32 field}.
    std::vector<uint8_t> start(24);
    // The two 32-bit halves are read as one 64-bit value, with the first word as its low half.
    put(start, 0, 0x11111111, 4);
    put(start, 4, 0x22222222, 4);
    put(start, 8, 90090, 8);
    // Four bytes of 0xFF are -1 in the signed field, the value that stands for a start at any
    // field.
    put(start, 16, 0xFFFFFFFF, 4);
    const auto s = fromImage<ScheduledPlaybackStartRec>(start);
    EXPECT_EQ(s.value, 0x2222222211111111u);
    EXPECT_EQ(s.startTime, 90090u);
    EXPECT_EQ(s.field, kStartAtAnyField);
}

// The record covers only the beginning of the 4096-byte page, so it is copied directly; fromImage
// would insist on equal sizes.
TEST(Records, StatusPageLayout) {
    std::vector<uint8_t> page(4096);
    put(page, 0, 187, 4);
    put(page, 4, 42, 4);
    // Different halves, 1 above and 2 below, would expose a timestamp whose words were exchanged.
    put(page, 8, 0x0000000100000002, 8);
    put(page, 16, 9, 4);
    PellorinStatusPage s;
    std::memcpy(&s, page.data(), sizeof s);
    EXPECT_EQ(s.signature, kStatusPageSignature);
    EXPECT_EQ(s.outputInterruptCounter, 42u);
    EXPECT_EQ(s.outputInterruptTimestamp, 0x0000000100000002u);
    EXPECT_EQ(s.outputInterruptValue, 9u);
}

TEST(Records, IOReturnCodes) {
    static_assert(std::is_same_v<IOReturn, int32_t>);
    // The codes are negative as IOReturn, so they are cast to unsigned to compare with the usual
    // hexadecimal form.
    EXPECT_EQ(uint32_t(kIOReturnBadArgument), 0xE00002C2u);
    EXPECT_EQ(uint32_t(kIOReturnError), 0xE00002BCu);
    EXPECT_EQ(uint32_t(kIOReturnNoMemory), 0xE00002BDu);
    EXPECT_EQ(uint32_t(kIOReturnUnsupported), 0xE00002C7u);
    EXPECT_EQ(uint32_t(kIOReturnDeviceError), 0xE00002E9u);
    EXPECT_EQ(KERN_FAILURE, 5);
    // Failures are negative, so a status widened to 64 bits is sign-extended.
    EXPECT_EQ(int64_t(kIOReturnBadArgument), int64_t(0xFFFFFFFFE00002C2));
}

TEST(PixelFormats, RowBytes) {
    struct Case {
        uint32_t format;
        uint32_t width;
        // Needs 64 bits: at width 0xFFFFFFFF the 'v210' line takes 0x5555556 blocks of 128 bytes,
        // which is more than 32 bits can hold.
        uint64_t rowBytes;
    };
    const Case cases[] = {
        // 'v210': whole 48-pixel blocks of 128 bytes.
        {qmhFormat10BitYUV, 1920, 5120},
        {qmhFormat10BitYUV, 1280, 3456},
        {qmhFormat10BitYUV, 720, 1920},
        {qmhFormat10BitYUV, 48, 128},
        {qmhFormat10BitYUV, 49, 256},
        {qmhFormat10BitYUV, 1, 128},
        // 'r210': multiples of 256 bytes.
        {qmhFormat10BitRGB, 720, 3072},
        {qmhFormat10BitRGB, 1920, 7680},
        {qmhFormat10BitRGB, 64, 256},
        {qmhFormat10BitRGB, 65, 512},
        // '2vuy': 2 bytes a pixel raised to a multiple of 4.
        {qmhFormat8BitYUV, 720, 1440},
        {qmhFormat8BitYUV, 721, 1444},
        {qmhFormat8BitYUV, 1, 4},
        // 4 bytes a pixel, 6 for 'r212'.
        {qmhFormat8BitARGB, 720, 2880},
        {qmhFormat8BitBGRA, 1921, 7684},
        {qmhFormat16BitYUV, 10, 40},
        {qmhFormat10BitRGBX, 100, 400},
        {qmhFormat16BitRGB, 10, 60},
        // No overflow at the largest width.
        {qmhFormat10BitYUV, 0xFFFFFFFF, 0x5555556ull * 128},
    };
    // Partial units are rounded up. For 'v210', 1280 pixels are 26.7 blocks, so 27 blocks or 3456
    // bytes; for 'r210', 720 pixels need 2880 bytes, raised to 3072; for '2vuy', 721 pixels need
    // 1442, raised to 1444.
    for (const Case& c : cases) {
        EXPECT_EQ(rowBytesForFormat(c.format, c.width), c.rowBytes)
            << std::hex << "format 0x" << c.format << std::dec << " width " << c.width;
    }
    // A 1280-pixel 'v210' line: 214 groups of 6 pixels (3424 bytes) fit its 27 blocks.
    EXPECT_GE(rowBytesForFormat(qmhFormat10BitYUV, 1280), (1280 + 5) / 6 * 16u);
}

// Most codes are four ASCII characters with the first in the highest byte, so 'v210' is
// 0x76323130; the ARGB code is the plain number 0x20. The RGBX codes and their FULL forms differ
// only in the case of the last letter, 0x62 against 0x42, which makes them easy to confuse.
TEST(PixelFormats, Codes) {
    const std::pair<uint32_t, uint32_t> codes[] = {
        {qmhFormat8BitYUV, 0x32767579},
        {qmhFormat10BitYUV, 0x76323130},
        {qmhFormat8BitARGB, 0x20},
        {qmhFormat8BitBGRA, 0x42475241},
        {qmhFormat10BitRGB, 0x72323130},
        {qmhFormat10BitRGBX, 0x52313062},
        {qmhFormat10BitRGBXLE, 0x5231306C},
        {qmhFormat10BitRGBX_FULL, 0x52313042},
        {qmhFormat10BitRGBXLE_FULL, 0x5231304C},
        {qmhFormat10BitYUVA, 0x79757641},
        {qmhFormat16BitYUV, 0x76323132},
        {qmhFormat16BitRGB, 0x72323132},
    };
    for (const auto& [code, value] : codes) {
        EXPECT_EQ(code, value);
    }
}

}  // namespace
