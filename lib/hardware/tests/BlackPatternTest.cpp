/*
 * Checks the black that fillBlack writes for each pixel format. The bytes are compared with a
 * table, the 10-bit RGB words are taken apart into components, and whole frames are decoded by
 * ffmpeg where it is installed, as a judge independent of the table. Buffers start out filled with
 * 0xEE, so that bytes left unwritten can be recognised.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hardware/BlackPattern.h"
#include "hardware/PixelFormats.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace {

struct PatternCase {
    uint32_t format;
    // In memory order, so byte order is visible: qmhFormat10BitRGBX begins 10 04 01 00 and
    // qmhFormat10BitRGBXLE begins 00 01 04 10.
    uint8_t bytes[8];
};

// The eight bytes each format's black puts in memory.
const PatternCase kPatterns[] = {
    {qmhFormat8BitYUV, {0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10}},
    {qmhFormat10BitYUV, {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
    {qmhFormat8BitARGB, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0}},
    {qmhFormat8BitBGRA, {0, 0, 0, 0xFF, 0, 0, 0, 0xFF}},
    {qmhFormat10BitRGB, {0x04, 0x01, 0x00, 0x40, 0x04, 0x01, 0x00, 0x40}},
    {qmhFormat10BitRGBX, {0x10, 0x04, 0x01, 0x00, 0x10, 0x04, 0x01, 0x00}},
    {qmhFormat10BitRGBXLE, {0x00, 0x01, 0x04, 0x10, 0x00, 0x01, 0x04, 0x10}},
    {qmhFormat10BitRGBX_FULL, {0, 0, 0, 0, 0, 0, 0, 0}},
    {qmhFormat10BitRGBXLE_FULL, {0, 0, 0, 0, 0, 0, 0, 0}},
    {qmhFormat16BitYUV, {0x00, 0x80, 0x00, 0x10, 0x00, 0x80, 0x00, 0x10}},
    {qmhFormat16BitRGB, {0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10}},
};

TEST(BlackPattern, EachFormatWritesItsBytesInPairsAndLeavesTheTail) {
    for (const PatternCase& c : kPatterns) {
        SCOPED_TRACE(c.format);
        std::vector<uint8_t> buffer(24, 0xEE);
        fillBlack(buffer.data(), 20, c.format);  // two pairs; 4 bytes left over
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(buffer[i], c.bytes[i % 8]) << "byte " << i;
        }
        // Covers two things: bytes 16 to 19 lie inside the given size but do not fill a pair of
        // words, and bytes 20 to 23 lie beyond it.
        for (size_t i = 16; i < 24; ++i) {
            EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
        }
    }
}

TEST(BlackPattern, FormatsWithoutBlackWriteNothing) {
    // One named format without a black pattern, one unknown code and zero; all three must leave
    // the buffer alone.
    for (uint32_t format : {qmhFormat10BitYUVA, fourCc("abcd"), 0u}) {
        EXPECT_FALSE(blackPatternFor(format).has_value());
        std::vector<uint8_t> buffer(16, 0xEE);
        fillBlack(buffer.data(), buffer.size(), format);
        EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE));
    }
}

TEST(BlackPattern, TenBitRGBBlackIsSixtyFourInEveryComponent) {
    // 'r210': one big-endian word, R 29-20, G 19-10, B 9-0.
    const uint32_t r210 = 0x04010040;
    // 64 shifted by 20, 10 and 0 bits gives 0x04000000, 0x00010000 and 0x40, which add up to the
    // word above.
    EXPECT_EQ((r210 >> 20) & 0x3FF, 64u);
    EXPECT_EQ((r210 >> 10) & 0x3FF, 64u);
    EXPECT_EQ(r210 & 0x3FF, 64u);
    // 'R10b': R 31-22, G 21-12, B 11-2.
    const uint32_t r10b = 0x10040100;
    // Red fills the top ten bits, so the shift leaves nothing to mask off; green and blue still
    // have other bits above them.
    EXPECT_EQ(r10b >> 22, 64u);
    EXPECT_EQ((r10b >> 12) & 0x3FF, 64u);
    EXPECT_EQ((r10b >> 2) & 0x3FF, 64u);
}

// ---- Decoded by ffmpeg -------------------------------------------------------------------

// How many 16-bit samples of each value a decoded little-endian picture holds.
std::map<uint16_t, size_t> sampleHistogram(const std::vector<uint8_t>& bytes) {
    std::map<uint16_t, size_t> counts;
    // The low byte comes first: 0x00 0x02 counts as 512. An odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        ++counts[uint16_t(bytes[i] | (bytes[i + 1] << 8))];
    }
    return counts;
}

struct DecodeCase {
    const char* name;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    // ffmpeg reads the frame through a carrier: a raw pixel format of the same byte size
    // (stream-copied into a movie and decoded with `decoder`), or a raw demuxer.
    std::string input;
    std::string outputFormat;
    // Sample value and how often it must occur in all planes together. Left empty for the 8-bit
    // case, which is compared plane by plane instead.
    std::map<uint16_t, size_t> expected;
};

TEST(BlackPattern, FfmpegDecodesBlackFrames) {
    if (!qmh::testsupport::haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    const qmh::testsupport::TempFolder folder("black-pattern");
    const std::string dir = folder.path();
    // All cases share these two paths; the -y option lets ffmpeg overwrite the movie of the case
    // before.
    const std::string raw = dir + "/frame.raw";
    const std::string movie = dir + "/frame.mov";
    // Decoding on one thread: ffmpeg's work then does not depend on the cores or their load.
    const std::string ff = "ffmpeg -y -hide_banner -loglevel error -filter_threads 1 -threads 1 ";

    // 1280-pixel 'v210' rows are padded to whole 48-pixel blocks (3456 bytes).
    const DecodeCase cases[] = {
        {"v210",
         qmhFormat10BitYUV,
         1280,
         4,
         "-f v210 -s 1280x4 -i " + raw,
         "yuv422p10le",
         {{64, 1280 * 4}, {512, 1280 * 4}}},
        {"2vuy",
         qmhFormat8BitYUV,
         720,
         4,
         "-f rawvideo -pix_fmt uyvy422 -s 720x4 -i " + raw,
         "yuv422p",
         {}},
        {"r210", qmhFormat10BitRGB, 64, 4, "-c:v r210 -i " + movie, "gbrp10le", {{64, 3 * 64 * 4}}},
        {"R10b",
         qmhFormat10BitRGBX,
         64,
         4,
         "-c:v r10k -i " + movie,
         "gbrp10le",
         {{64, 3 * 64 * 4}}},
        {"R10B",
         qmhFormat10BitRGBX_FULL,
         64,
         4,
         "-c:v r10k -i " + movie,
         "gbrp10le",
         {{0, 3 * 64 * 4}}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Includes row padding: 1280 pixels of 'v210' need 27 blocks of 128 bytes, 3456 in all.
        // The padding is filled with black too.
        const size_t rowBytes = rowBytesForFormat(c.format, c.width);
        std::vector<uint8_t> frame(rowBytes * c.height, 0xEE);
        fillBlack(frame.data(), frame.size(), c.format);
        FILE* f = fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(frame.data(), 1, frame.size(), f), frame.size());
        fclose(f);
        // The input text decides the route: cases that read the movie need the raw frame wrapped
        // first, the others read the raw file directly.
        if (c.input.find(movie) != std::string::npos) {
            // Four bytes a pixel: an RGBA carrier of the same size.
            ASSERT_EQ(rowBytes, 4u * c.width);
            // The copy option moves the bytes unchanged, so rgba serves only to give the right
            // frame size. The case's own input options then name the decoder, which is why one tag
            // serves both r210 and r10k.
            const std::string wrap = ff + "-f rawvideo -pix_fmt rgba -s " +
                                     std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     " -i " + raw + " -c:v copy -tag:v r210 " + movie;
            ASSERT_EQ(std::system(wrap.c_str()), 0);
        }
        // The final dash sends the decoded picture to standard output, from where it is collected
        // as a string and turned back into bytes.
        const std::string text = qmh::testsupport::runTool(ff + c.input + " -f rawvideo -pix_fmt " +
                                                           c.outputFormat + " -")
                                     .text;
        const std::vector<uint8_t> decoded(text.begin(), text.end());
        // Samples here are single bytes, while sampleHistogram would join them in pairs.
        if (c.format == qmhFormat8BitYUV) {
            // 8-bit planes: Y 16, Cb and Cr 128.
            ASSERT_EQ(decoded.size(), size_t(c.width) * c.height * 2);
            // In 4:2:2 the two chroma planes together are as large as luma: for 720 x 4 the first
            // 2880 bytes must be 16 and the next 2880 must be 128.
            const size_t luma = size_t(c.width) * c.height;
            for (size_t i = 0; i < decoded.size(); ++i) {
                ASSERT_EQ(decoded[i], i < luma ? 16 : 128) << "sample " << i;
            }
        } else {
            // Comparing the whole map also catches stray values. For 'v210' it expects 5120 luma
            // samples of 64 and 5120 chroma samples of 512; the RGB cases have 3 x 64 x 4 = 768
            // equal samples, 64 or, for the FULL format, 0.
            EXPECT_EQ(sampleHistogram(decoded), c.expected);
        }
    }
}

}  // namespace
