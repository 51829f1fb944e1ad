// Realignment into output-width rows and the black fills, against a byte model of the
// layout and against ffmpeg's decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "BlackData.h"
#include "FfmpegRun.h"
#include "OutputBuffers.h"
#include "OutputTestSupport.h"
#include "Pipeline.h"
#include "pixelformats/PixelFormats.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace qmh::output::testing {
namespace {

// ---- Black fills ---------------------------------------------------------------------------

struct FillCase {
    // Takes the destination and a byte count that may be zero or negative.
    void (*fill)(void*, int);
    // 16 bytes that repeat along the fill.
    const uint8_t* pattern;
};

TEST(BlackData, FillsWholeUnitsInPhaseFromTheDestination) {
    const FillCase fills[] = {{WriteBlackData_2vuy, vBlack2vuy},
                              {WriteBlackData_v210, vBlackv210},
                              {WriteBlackData_r210, vBlackr210},
                              {WriteBlackData_RGB, vBlackZero}};
    for (const FillCase& f : fills) {
        for (int offset = 0; offset < 16; ++offset) {
            // The sizes cover nothing to do (-5 and 0), less than one 4-byte word, sizes on and
            // off 16-byte units, and one long run with a remainder.
            for (int bytes : {-5, 0, 1, 3, 4, 7, 8, 12, 15, 16, 20, 24, 40, 41, 100, 4099}) {
                SCOPED_TRACE(::testing::Message() << "offset " << offset << " bytes " << bytes);
                // Offset 15 and 4099 bytes reach byte 4114, so at least 86 bytes stay behind the
                // longest fill to show a write past its end.
                alignas(16) uint8_t memory[4200];
                std::memset(memory, 0xEE, sizeof memory);
                f.fill(memory + offset, bytes);
                // Whole 4-byte words are written and the remainder is left alone: 41 bytes give
                // 40, 4099 give 4096, and 3 give none.
                const int written = bytes <= 0 ? 0 : bytes & ~3;
                for (int k = 0; k < int(sizeof memory) - offset; ++k) {
                    // The pattern starts at its first byte wherever the destination lies; indexing
                    // it by address would put the wrong component first at most offsets.
                    const uint8_t expected = k < written ? f.pattern[k % 16] : 0xEE;
                    ASSERT_EQ(memory[offset + k], expected) << "byte " << k;
                }
                for (int k = 0; k < offset; ++k) {
                    ASSERT_EQ(memory[k], 0xEE);
                }
            }
        }
    }
}

TEST(BlackData, PatternsHoldEachFormatsBlack) {
    // Words as the formats store them.
    auto le32 = [](const uint8_t* p) {
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    };
    auto be32 = [](const uint8_t* p) {
        return uint32_t(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    };
    for (int i = 0; i < 16; i += 2) {
        EXPECT_EQ(vBlack2vuy[i], 128);  // Cb, Cr
        EXPECT_EQ(vBlack2vuy[i + 1], 16);
    }
    // 'v210': Cb Y Cr, Y Cb Y, ... all chroma 512, luma 64.
    for (int block = 0; block < 16; block += 8) {
        // Two little-endian words of three 10-bit samples each make one block, and the order of
        // chroma and luma swaps between them. The 16-byte pattern holds this block twice.
        const uint32_t w0 = le32(vBlackv210 + block), w1 = le32(vBlackv210 + block + 4);
        EXPECT_EQ(w0 & 0x3FF, 512u);
        EXPECT_EQ(w0 >> 10 & 0x3FF, 64u);
        EXPECT_EQ(w0 >> 20 & 0x3FF, 512u);
        EXPECT_EQ(w1 & 0x3FF, 64u);
        EXPECT_EQ(w1 >> 10 & 0x3FF, 512u);
        EXPECT_EQ(w1 >> 20 & 0x3FF, 64u);
    }
    for (int i = 0; i < 16; i += 4) {
        const uint32_t r210 = be32(vBlackr210 + i);
        EXPECT_EQ(r210 >> 20 & 0x3FF, 64u);
        EXPECT_EQ(r210 >> 10 & 0x3FF, 64u);
        EXPECT_EQ(r210 & 0x3FF, 64u);
        // The two byte orders must give the same word. Unlike 'r210', the samples here sit at the
        // top of the word, at bits 22, 12 and 2, with the lowest two bits left over.
        const uint32_t rgbx = be32(vBlackR10KSMPTE_BE + i);
        EXPECT_EQ(rgbx, le32(vBlackR10KSMPTE_LE + i));
        EXPECT_EQ(rgbx >> 22, 64u);
        EXPECT_EQ(rgbx >> 12 & 0x3FF, 64u);
        EXPECT_EQ(rgbx >> 2 & 0x3FF, 64u);
        EXPECT_EQ(vBlackZero[i], 0);
    }
}

// ---- Realignment ---------------------------------------------------------------------------

// A bare instance with a running output of outW x outH and a recording allocator.
struct Output {
    // The instance keeps a pointer to the allocator beside it, so an Output must stay where it was
    // built and not be copied or moved.
    explicit Output(uint32_t outW, uint32_t outH) {
        instance.outputWidth = outW;
        instance.outputHeight = outH;
        instance.allocator = RecordingAllocator::allocate;
        instance.releaser = RecordingAllocator::release;
        instance.refcon = allocator.refCon();
    }
    RecordingAllocator allocator;
    PellorinInstanceRec instance{};
};

// The layout of one format: bytes a pixel (0 for 'v210'), stride alignment, black.
struct FormatRow {
    uint32_t format;
    uint32_t bytesPerPixel;
    uint32_t strideAlignment;
    const uint8_t* black;
};

// Black depends on the range as well as the layout: the formats named _FULL and the 8-bit RGB ones
// use zeros, while the other 10-bit RGB ones use the patterns checked above with 64 in each
// component.
const FormatRow kFormats[] = {
    {qmhFormat8BitYUV, 2, 1, vBlack2vuy},
    {qmhFormat10BitYUV, 0, 128, vBlackv210},
    {qmhFormat8BitARGB, 4, 1, vBlackZero},
    {qmhFormat8BitBGRA, 4, 1, vBlackZero},
    {qmhFormat10BitRGB, 4, 256, vBlackr210},
    {qmhFormat10BitRGBX, 4, 1, vBlackR10KSMPTE_BE},
    {qmhFormat10BitRGBXLE, 4, 1, vBlackR10KSMPTE_LE},
    {qmhFormat10BitRGBX_FULL, 4, 1, vBlackZero},
    {qmhFormat10BitRGBXLE_FULL, 4, 1, vBlackZero},
    {qmhFormat16BitYUV, 4, 1, vBlackv212},
    {qmhFormat16BitRGB, 6, 1, vBlackr212},
};

uint32_t rowBytes(const FormatRow& f, uint32_t width) {
    // 'v210' rounds up to whole groups of 6 pixels in 16 bytes: 1280 pixels need 214 groups, 3424
    // bytes, which is room for 1284 pixels. The other formats are a plain product.
    return f.bytesPerPixel != 0 ? f.bytesPerPixel * width : 16 * ((width + 5) / 6);
}

// The copy as the card should get it, byte by byte: every row black, then the picture bytes
// of the source row that lands there, centred or cut around the centre in whole 16-byte units.
std::vector<uint8_t> model(const FormatRow& f, const std::vector<uint8_t>& source,
                           uint32_t sourceStride, uint32_t w, uint32_t h, uint32_t outW,
                           uint32_t outH, uint32_t* stride) {
    // What is moved is a whole number of 16-byte units, so a row may lose its last few bytes: 700
    // pixels of '2vuy' are 1400 bytes, of which 1392 are taken. A 'v210' row is whole units
    // already.
    const uint32_t taken = f.bytesPerPixel != 0 ? rowBytes(f, w) / 16 * 16 : rowBytes(f, w);
    const uint32_t active = rowBytes(f, outW);
    // A 'v210' stride counts blocks of 48 pixels in 128 bytes: 1920 pixels give 40 blocks, 5120
    // bytes. For 'r210' at 720 pixels the 2880 active bytes round up to 3072.
    const uint32_t rowStride =
        f.format == qmhFormat10BitYUV
            ? 128 * ((outW + 47) / 48)
            : (active + f.strideAlignment - 1) / f.strideAlignment * f.strideAlignment;
    // A short picture is not filled up to the output height: 720 rows on a 1080-row output give a
    // copy of 720 rows.
    const uint32_t rows = std::min(h, outH);
    // The cut at the top is an even number of rows, so a source row keeps its odd or even place.
    // 1100 rows on 1080 lose 10 at the top; 1083 rows give 3 / 2 = 1, rounded down to 0.
    const uint32_t top = h > outH ? (h - outH) / 2 / 2 * 2 : 0;
    std::vector<uint8_t> out(size_t(rowStride) * rows);
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = &out[size_t(rowStride) * y];
        // Black covers the full stride, including the padding behind the active bytes, before the
        // picture goes over it.
        for (uint32_t k = 0; k < rowStride; ++k) {
            row[k] = f.black[k % 16];
        }
        const uint8_t* from = &source[size_t(sourceStride) * (y + top)];
        if (w >= outW) {
            // The row is cut on both sides, with the left cut rounded down to 16 bytes: 2048
            // pixels of '2vuy' on 1920 give (4096 - 3840) / 2 = 128. The test for a larger source
            // keeps the unsigned difference from wrapping.
            const uint32_t skip = taken > active ? (taken - active) / 2 / 16 * 16 : 0;
            std::memcpy(row, from + skip, active);
        } else {
            // The left border is rounded down too, and the right one takes what remains: the 1392
            // bytes taken from 700 pixels, on 1440 active ones, give 24, rounded to 16 on the left
            // and 32 on the right.
            const uint32_t left = (active - taken) / 2 / 16 * 16;
            std::memcpy(row + left, from, taken);
        }
    }
    *stride = rowStride;
    return out;
}

struct RealignCase {
    const char* name;
    uint32_t w, h, outW, outH;
    uint32_t extraStride;    // bytes past the packed source row
    // Offsets of 4, 8 and 12 check that the source need not start on a 16-byte boundary.
    uint32_t addressOffset;  // the source picture's start past a 16-byte boundary
};

// clang-format off
const RealignCase kRealignCases[] = {
    {"narrower",            1280, 720,  1920, 1080, 0,  0},
    {"wider",               2048, 1080, 1920, 1080, 0,  0},
    {"same size, odd addr", 1920, 1080, 1920, 1080, 0,  4},
    {"taller even cut",     1920, 1100, 1920, 1080, 64, 0},
    {"taller odd cut",      1920, 1083, 1920, 1080, 0,  8},
    {"narrow and short",    700,  400,  720,  486,  32, 0},
    {"wide on SD",          1920, 486,  720,  486,  0,  12},
    {"film on HD",          2048, 1556, 1280, 720,  0,  0},
};
// clang-format on

TEST(RealignFrame, EveryFormatAndShapeMatchesTheModel) {
    std::mt19937 rng(5);
    for (const FormatRow& f : kFormats) {
        for (const RealignCase& c : kRealignCases) {
            SCOPED_TRACE(::testing::Message()
                         << pixelformats::find(f.format)->name << " " << c.name);
            Output output(c.outW, c.outH);
            const uint32_t sourceStride = rowBytes(f, c.w) + c.extraStride;
            std::vector<uint8_t> memory(size_t(sourceStride) * c.h + c.addressOffset);
            for (uint8_t& b : memory) {
                b = uint8_t(rng());
            }
            // A copy that starts at the picture itself, so the model can count from 0 whatever the
            // address offset.
            const std::vector<uint8_t> source(memory.begin() + c.addressOffset, memory.end());
            QuillmarshOutputFrameParamRec frame{};
            frame.frameBuffer = frameAddressValue(memory.data() + c.addressOffset);
            frame.rowBytes = sourceStride;
            frame.activeRowBytes = rowBytes(f, c.w);
            frame.width = c.w;
            frame.height = c.h;
            frame.pixelFormat = f.format;
            // The further bits and the frame id below are there to show that the call leaves such
            // fields as they were.
            frame.frameFlags = FrameFlagRealign | 0x18;
            frame.frameID = 77;
            const QuillmarshOutputFrameParamRec before = frame;
            void* buffer = nullptr;
            int indicator = -1;
            ASSERT_EQ(RealignFrame(&output.instance, &frame, &buffer, &indicator), 0);
            uint32_t rowStride = 0;
            const std::vector<uint8_t> expected =
                model(f, source, sourceStride, c.w, c.h, c.outW, c.outH, &rowStride);
            ASSERT_NE(buffer, nullptr);
            // Exactly stride times rows, with no scratch behind the picture, unlike the buffers of
            // the pairing.
            ASSERT_EQ(output.allocator.sizeOf(buffer), int(expected.size()));
            EXPECT_EQ(std::memcmp(buffer, expected.data(), expected.size()), 0);
            EXPECT_EQ(frame.frameBuffer, frameAddressValue(buffer));
            EXPECT_EQ(frame.activeRowBytes, rowBytes(f, c.outW));
            EXPECT_EQ(frame.rowBytes, rowStride);
            EXPECT_EQ(frame.width, c.outW);
            EXPECT_EQ(frame.height, std::min(c.h, c.outH));
            // 1 when the picture already had the output's size and was just copied into new rows,
            // 0 when it was moved or cut. Starting at -1 shows that the call really sets it.
            EXPECT_EQ(indicator, c.w == c.outW && c.h == c.outH ? 1 : 0);
            // Everything else of the record is the caller's.
            EXPECT_EQ(frame.pixelFormat, before.pixelFormat);
            EXPECT_EQ(frame.frameFlags, before.frameFlags);
            EXPECT_EQ(frame.frameID, before.frameID);
            releaseFrameBuffer(&output.instance, buffer);
            EXPECT_EQ(output.allocator.liveCount(), 0u);
        }
    }
}

// The worked numbers: border and cut offsets, strides.
TEST(RealignFrame, WorkedNumbers) {
    // Each case states where one 16-byte unit of row 0 has to land, in numbers worked out by hand,
    // so an error shared by the model and the code would still show.
    struct Worked {
        uint32_t format, w, h, outW, outH;
        uint32_t active, stride;
        uint32_t firstPictureByte;  // where the source's byte `sourceByte` of row 0 lands
        uint32_t sourceByte;
    };
    // The first offset is (3840 - 2560) / 2 = 640. For 'v210' the row is 3424 bytes, not its
    // 3456-byte stride, and (5120 - 3424) / 2 = 848. The two wide pictures are cut by (8192 -
    // 7680) / 2 = 256 and (7680 - 5120) / 2 = 1280 bytes.
    const Worked cases[] = {
        {qmhFormat8BitYUV, 1280, 720, 1920, 1080, 3840, 3840, 640, 0},    // 320-pixel borders
        {qmhFormat8BitBGRA, 2048, 1080, 1920, 1080, 7680, 7680, 0, 256},  // 64 pixels cut
        {qmhFormat10BitYUV, 1280, 720, 1920, 1080, 5120, 5120, 848, 0},   // left border 848
        {qmhFormat10BitRGB, 1920, 720, 1280, 720, 5120, 5120, 0, 1280},   // copy from 1280
    };
    for (const Worked& c : cases) {
        Output output(c.outW, c.outH);
        const uint32_t stride =
            c.format == qmhFormat10BitYUV ? 3456 : c.w * (c.format == qmhFormat8BitYUV ? 2 : 4);
        std::vector<uint8_t> source(size_t(stride) * c.h);
        for (size_t i = 0; i < source.size(); ++i) {
            source[i] = uint8_t(i * 7 + 3);
        }
        // activeRowBytes stays 0 on entry here; the value checked after the call follows from the
        // output width.
        QuillmarshOutputFrameParamRec frame{};
        frame.frameBuffer = frameAddressValue(source.data());
        frame.rowBytes = stride;
        frame.width = c.w;
        frame.height = c.h;
        frame.pixelFormat = c.format;
        void* buffer = nullptr;
        int indicator = -1;
        ASSERT_EQ(RealignFrame(&output.instance, &frame, &buffer, &indicator), 0);
        EXPECT_EQ(frame.activeRowBytes, c.active);
        EXPECT_EQ(frame.rowBytes, c.stride);
        const auto* out = static_cast<const uint8_t*>(buffer);
        EXPECT_EQ(std::memcmp(out + c.firstPictureByte, source.data() + c.sourceByte, 16), 0);
        EXPECT_EQ(indicator, 0);
        releaseFrameBuffer(&output.instance, buffer);
    }
}

TEST(RealignFrame, FormatWithoutLayoutPassesUnchanged) {
    // One format with a name and one arbitrary code: both have to come through with status 0,
    // since having no layout is not an error.
    for (uint32_t format : {qmhFormat10BitYUVA, uint32_t(0x12345678)}) {
        Output output(1920, 1080);
        std::vector<uint8_t> source(4 * 1280 * 720);
        QuillmarshOutputFrameParamRec frame{};
        frame.frameBuffer = frameAddressValue(source.data());
        frame.rowBytes = 4 * 1280;
        frame.width = 1280;
        frame.height = 720;
        frame.pixelFormat = format;
        const QuillmarshOutputFrameParamRec before = frame;
        // Starts as a non-null value, so the check below shows that the call itself cleared it.
        void* buffer = reinterpret_cast<void*>(1);
        int indicator = 1;
        EXPECT_EQ(RealignFrame(&output.instance, &frame, &buffer, &indicator), 0);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0);
        // A caller that gets no buffer goes on with its own frame, so none may have been allocated
        // on the way.
        EXPECT_EQ(output.allocator.allocations, 0);
    }
}

TEST(RealignFrame, NoBufferLeavesTheRecord) {
    Output output(1920, 1080);
    output.allocator.failAt = 1;
    std::vector<uint8_t> source(2 * 1280 * 720);
    QuillmarshOutputFrameParamRec frame{};
    frame.frameBuffer = frameAddressValue(source.data());
    frame.rowBytes = 2560;
    frame.width = 1280;
    frame.height = 720;
    frame.pixelFormat = qmhFormat8BitYUV;
    const QuillmarshOutputFrameParamRec before = frame;
    void* buffer = reinterpret_cast<void*>(1);
    int indicator = -1;
    // Status 1 is the answer to a failed allocation. The record still points at the caller's
    // picture because it is rewritten only when there is a copy to describe.
    EXPECT_EQ(RealignFrame(&output.instance, &frame, &buffer, &indicator), 1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0);
}

// ffmpeg decodes the source and the realigned copy; the copy's pixels are the source's,
// moved by the border or the cut, and black elsewhere.
struct Decoder {
    uint32_t format;
    const char* input;   // ffmpeg's description of the stored frame
    const char* output;  // planar form compared
    // Bytes a sample in the decoded planes: 1 for 8-bit output, 2 for 10-bit output, low byte
    // first.
    int sampleBytes;
    int planes;
    int chromaShift;  // horizontal subsampling of planes 1 and 2
    // In the order of the decoded planes: luma and then the two chroma planes, or three equal
    // values for RGB.
    int black[3];     // per plane
    uint32_t strideAlignment;
};

TEST(RealignFrame, FfmpegSeesThePictureMovedAndBlackAround) {
    if (!qmh::testsupport::haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    }
    const Decoder decoders[] = {
        {qmhFormat8BitYUV,
         "-f rawvideo -pixel_format uyvy422",
         "yuv422p",
         1,
         3,
         1,
         {16, 128, 128},
         1},
        {qmhFormat10BitYUV, "-f v210", "yuv422p10le", 2, 3, 1, {64, 512, 512}, 1},
        {qmhFormat10BitRGB,
         "-f rawvideo -pixel_format rgba -c:v r210",
         "gbrp10le",
         2,
         3,
         0,
         {64, 64, 64},
         64},
    };
    struct Shape {
        uint32_t w, h, outW, outH;
    };
    // One picture with borders and one cut in both directions. 2112 is a multiple of 48 and of 64,
    // so the wide source fills its rows without padding in all three formats.
    const Shape shapes[] = {{1280, 720, 1920, 1080}, {2112, 1100, 1920, 1080}};
    std::mt19937 rng(17);
    qmh::testsupport::TempFolder folder("output-realign");
    for (const Decoder& d : decoders) {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(::testing::Message() << d.output << " " << s.w << "x" << s.h);
            Output output(s.outW, s.outH);
            // The format must have a row in kFormats, as the result is used without a check for
            // the end.
            const FormatRow& f =
                *std::find_if(std::begin(kFormats), std::end(kFormats),
                              [&](const FormatRow& r) { return r.format == d.format; });
            // ffmpeg is told the size but no stride, so the source has to use the stride it
            // assumes for the format: 3456 bytes for 1280 pixels of 'v210', 5120 for 'r210'.
            const uint32_t stride = d.format == qmhFormat10BitYUV   ? 128 * ((s.w + 47) / 48)
                                    : d.format == qmhFormat10BitRGB ? (4 * s.w + 255) / 256 * 256
                                                                    : rowBytes(f, s.w);
            std::vector<uint8_t> source(size_t(stride) * s.h);
            for (uint8_t& b : source) {
                b = uint8_t(rng());
            }
            QuillmarshOutputFrameParamRec frame{};
            frame.frameBuffer = frameAddressValue(source.data());
            frame.rowBytes = stride;
            frame.width = s.w;
            frame.height = s.h;
            frame.pixelFormat = d.format;
            void* buffer = nullptr;
            int indicator = 0;
            ASSERT_EQ(RealignFrame(&output.instance, &frame, &buffer, &indicator), 0);
            const auto* copy = static_cast<const uint8_t*>(buffer);
            // Copied out before the release; the decoding below works on this copy.
            const std::vector<uint8_t> copied(copy, copy + size_t(frame.rowBytes) * frame.height);
            releaseFrameBuffer(&output.instance, buffer);

            std::vector<uint8_t> in, out;
            std::string log;
            const auto size = [](uint32_t w, uint32_t h) {
                return " -video_size " + std::to_string(w) + "x" + std::to_string(h);
            };
            ASSERT_TRUE(
                decode(source, d.input + size(s.w, s.h), d.output, folder.path(), &in, &log))
                << log;
            ASSERT_TRUE(decode(copied, d.input + size(s.outW, std::min(s.h, s.outH)), d.output,
                               folder.path(), &out, &log))
                << log;
            // Pixel offset of the copy against the source, from the byte layout.
            const uint32_t taken =
                rowBytes(f, s.w) / (f.bytesPerPixel ? 16 : 1) * (f.bytesPerPixel ? 16 : 1);
            const uint32_t active = rowBytes(f, s.outW);
            // Turns a byte offset into pixels. For 'v210' it has to be a whole number of 16-byte
            // groups: 848 bytes are 53 groups, 318 pixels.
            const auto pixels = [&](uint32_t bytes) {
                return f.bytesPerPixel ? bytes / f.bytesPerPixel : bytes / 16 * 6;
            };
            // Positive for a border, negative for a cut. The 1280-pixel picture moves right by 320
            // pixels in '2vuy' and 318 in 'v210'; the 2112-pixel one moves left by 96 in all three
            // formats.
            const int shift =
                s.w < s.outW ? int(pixels((active - taken) / 2 / 16 * 16))
                             : -int(pixels(taken > active ? (taken - active) / 2 / 16 * 16 : 0));
            // For 'v210' this counts the whole last group, so 1280 pixels show as 1284.
            const uint32_t shownWidth = s.w < s.outW ? pixels(taken) : s.outW;
            const uint32_t top = s.h > s.outH ? (s.h - s.outH) / 2 / 2 * 2 : 0;
            const uint32_t rows = std::min(s.h, s.outH);
            // Reads one sample of the decoded planes, which follow each other without row padding;
            // planes 1 and 2 are half as wide when chromaShift is 1. For 'yuv422p' at 1920 x 720,
            // plane 1 starts at 1920 * 720 and plane 2 another 960 * 720 later.
            const auto sample = [&](const std::vector<uint8_t>& planar, uint32_t width,
                                    uint32_t height, int plane, uint32_t x, uint32_t y) {
                const uint32_t pw = plane == 0 ? width : width >> d.chromaShift;
                size_t offset = 0;
                for (int p = 0; p < plane; ++p) {
                    offset += size_t(p == 0 ? width : width >> d.chromaShift) * height;
                }
                const size_t i = (offset + size_t(pw) * y + x) * size_t(d.sampleBytes);
                return d.sampleBytes == 1 ? int(planar[i]) : int(planar[i] | planar[i + 1] << 8);
            };
            int mismatches = 0;
            for (int plane = 0; plane < d.planes; ++plane) {
                const int cs = plane == 0 ? 0 : d.chromaShift;
                // Every seventh row keeps the run short, and as 7 is odd the sampled rows are even
                // and odd in turn.
                for (uint32_t y = 0; y < rows; y += 7) {
                    for (uint32_t column = 0; column < (s.outW >> cs); ++column) {
                        // The source column for this output column, counted in luma pixels for all
                        // planes. It is negative in the left border, where inside is false and x
                        // goes unused.
                        const int x = int(column << cs) - shift;
                        const bool inside = s.w < s.outW
                                                ? (column << cs) >= uint32_t(shift) &&
                                                      (column << cs) < uint32_t(shift) + shownWidth
                                                : true;
                        if (inside && x >= int(s.w)) {
                            continue;  // the unused pixels of the source's last 'v210' group
                        }
                        // The rows cut at the top are added back for the source. The shifts are
                        // even, so halving x for the chroma planes lands on the matching sample.
                        const int expected =
                            inside ? sample(in, s.w, s.h, plane, uint32_t(x) >> cs, y + top)
                                   : d.black[plane];
                        mismatches += sample(out, s.outW, rows, plane, column, y) != expected;
                    }
                }
            }
            // Mismatches are counted and checked once per shape, so a misplaced picture gives one
            // failure rather than one for each sample.
            EXPECT_EQ(mismatches, 0);
        }
    }
}

}  // namespace
}  // namespace qmh::output::testing
