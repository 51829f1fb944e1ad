/*
 * Checks the PNG writer from outside, by comparing its output with ffmpeg's reading of the same
 * picture, and checks that bad arguments are refused without leaving a file. The comparison takes
 * one generated picture through raw rows, added padding and writePng, then decodes both the PNG
 * and the source to 8-bit RGB. It needs an ffmpeg command that can be run.
 */
#include "media/PngFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Ffmpeg.h"
#include "testsupport/TempFolder.h"

namespace qmh::media {
namespace {

using test::ffmpegDecode;
using test::quoted;
using test::runForOutput;

constexpr uint32_t k2vuy = 0x32767579, kV210 = 0x76323130, kR210 = 0x72323130;

struct Case {
    uint32_t pixelFormat;
    const char* codec;  // ffmpeg options making the raw picture
    size_t rowBytes;    // of a 96-pixel line
};

// ffmpeg makes the picture in each card format; the PNG we write is decoded by ffmpeg and
// compared with ffmpeg's own conversion of the same picture.
TEST(PngFileTest, EachFormatMatchesFfmpegsConversion) {
    // The v210 and r210 lines are longer than their pixels suggest. v210 packs 6 pixels into 16
    // bytes, so 96 pixels take 256; r210 needs 96 * 4 = 384 bytes, padded to 512.
    const Case cases[] = {
        {32, "-c:v rawvideo -pix_fmt argb", 96 * 4},
        {0x42475241, "-c:v rawvideo -pix_fmt bgra", 96 * 4},
        {k2vuy, "-c:v rawvideo -pix_fmt uyvy422", 96 * 2},
        {kV210, "-c:v v210", 256},
        {kR210, "-c:v r210", 512},
    };
    testsupport::TempFolder dir("qmh-png");
    const std::string source = (dir.path() / "source.nut").string();
    const std::string png = (dir.path() / "frame.png").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        ASSERT_TRUE(test::run(std::string("ffmpeg -y -v error -nostdin -f lavfi -i "
                                          "testsrc2=size=96x20 -frames:v 1 ") +
                              c.codec + " " + quoted(source)));
        bool ok = false;
        // Stream copy hands back the stored bytes unconverted, so the writer and the reference
        // decode start from the same samples.
        const auto raw = runForOutput(
            "ffmpeg -v error -nostdin -i " + quoted(source) + " -c copy -f rawvideo -", ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(raw.size(), c.rowBytes * 20);
        // Rows handed over with padding, as a card holds them.
        const size_t stride = c.rowBytes + 64;
        // The filler is nonzero so that a writer ignoring the stride would pull visible junk into
        // the picture from the second row on.
        std::vector<uint8_t> padded(stride * 20, 0x5A);
        for (size_t y = 0; y < 20; ++y) {
            std::copy_n(&raw[y * c.rowBytes], c.rowBytes, &padded[y * stride]);
        }
        ASSERT_TRUE(pngWritableFormat(c.pixelFormat));
        ASSERT_TRUE(writePng(png, c.pixelFormat, 96, 20, padded.data(), stride));
        const auto ours = ffmpegDecode(png, "rgb24");
        const auto reference = ffmpegDecode(source, "rgb24");
        ASSERT_EQ(ours.size(), size_t(96) * 20 * 3);
        ASSERT_EQ(reference.size(), ours.size());
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // The largest difference in any channel of any pixel counts, not an average, so a
            // single wrong pixel fails the test. Two levels are allowed for rounding between the
            // two conversions.
            worst = std::max(worst, std::abs(int(ours[i]) - int(reference[i])));
        }
        EXPECT_LE(worst, 2);
    }
}

TEST(PngFileTest, RefusesWhatItCannotRead) {
    testsupport::TempFolder dir("qmh-png");
    const std::string png = (dir.path() / "x.png").string();
    std::vector<uint8_t> bytes(64 * 4 * 4);
    EXPECT_FALSE(pngWritableFormat(0x79757641));  // 'yuvA'
    EXPECT_FALSE(writePng(png, 0x79757641, 64, 4, bytes.data(), 64 * 4));
    // A 64-pixel row of 4-byte pixels needs 256 bytes, so 255 is the nearest stride that must be
    // refused. The v210 call below passes 85, well short of its row.
    EXPECT_FALSE(writePng(png, 32, 64, 4, bytes.data(), 64 * 4 - 1));
    EXPECT_FALSE(writePng(png, kV210, 64, 4, bytes.data(), 64 * 4 / 3));
    EXPECT_FALSE(writePng(png, 32, 0, 4, bytes.data(), 64 * 4));
    EXPECT_FALSE(writePng(png, 32, 64, 4, nullptr, 64 * 4));
    EXPECT_FALSE(writePng((dir.path() / "no/such/x.png").string(), 32, 64, 4, bytes.data(), 256));
    // One check at the end covers all the refused calls on this path, since none of them may
    // create the file.
    EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
}  // namespace qmh::media
