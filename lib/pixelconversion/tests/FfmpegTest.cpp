// FFmpeg's own 'r210' decoder reads what the pipelines write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ConversionTestSupport.h"
#include "pixelconversion/Reference.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace QMH::PixelConversion {
namespace {

namespace fs = std::filesystem;
using qmh::testsupport::readBytes;
using qmh::testsupport::runFfmpeg;

// Random source bytes go through the pipelines, FFmpeg decodes the result to planar 10-bit
// samples, and these must equal what the reference computes from the same source. The fixed seed
// repeats the same bytes on each run.
TEST(Ffmpeg, R210DecoderReadsOurFrames) {
    std::mt19937 rng(9);
    qmh::testsupport::TempFolder dir("pixelconversion");
    const uint32_t width = 130, height = 4;
    // 'r210' rows fill whole 256-byte units, as the decoder expects them.
    const int32_t dstRowBytes = int32_t(rowBytesForFormat(qmhFormat10BitRGB, width));
    // The picture is described to FFmpeg with its padding as pixels: 130 pixels take 520 bytes,
    // rounded up to 768, so the stored width is 192.
    const uint32_t storedWidth = uint32_t(dstRowBytes) / 4;
    for (const testing::SourceFormat& f : testing::kSourceFormats) {
        SCOPED_TRACE(f.name);
        const int32_t srcRowBytes = int32_t(rowBytesForFormat(f.code, width));
        std::vector<uint8_t> src(std::size_t(srcRowBytes) * height);
        testing::fillRandom(src.data(), src.size(), rng);
        std::vector<uint8_t> frame(std::size_t(dstRowBytes) * height, 0);
        testing::convert(f.code, src.data(), srcRowBytes, frame.data(), dstRowBytes, width, height);

        const fs::path in = dir.path() / "frame.r210", out = dir.path() / "frame.gbrp10",
                       log = dir.path() / "ffmpeg.log";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before FFmpeg opens it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        const std::string size = std::to_string(storedWidth) + "x" + std::to_string(height);
        // The rgba pixel format just sets the size of a raw frame, 4 bytes a pixel; the r210
        // decoder then interprets those bytes.
        ASSERT_EQ(runFfmpeg("-f rawvideo -pixel_format rgba -video_size " + size + " -c:v r210", in,
                            "-f rawvideo -pix_fmt gbrp10le", out, log),
                  0)
            << "ffmpeg said: " << qmh::testsupport::readText(log);
        const std::vector<uint8_t> planes = readBytes(out);
        const std::size_t planeSamples = std::size_t(storedWidth) * height;
        // Three planes of 16-bit samples: 192 × 4 samples × 2 bytes × 3 planes = 4608 bytes.
        ASSERT_EQ(planes.size(), 3 * 2 * planeSamples);
        const auto sample = [&](int plane, uint32_t x, uint32_t y) {  // planes G, B, R
            const std::size_t at = 2 * (plane * planeSamples + std::size_t(y) * storedWidth + x);
            return int(planes[at] | planes[at + 1] << 8);
        };
        std::vector<reference::RGB10> expected(width);
        for (uint32_t y = 0; y < height; ++y) {
            ASSERT_TRUE(
                reference::convertRowToRgb(f.code, &src[y * srcRowBytes], width, expected.data()));
            // Compares the 130 picture columns; columns 130 to 191 are row padding and have no
            // expected value.
            for (uint32_t x = 0; x < width; ++x) {
                ASSERT_EQ(sample(2, x, y), expected[x].r) << "R at " << x << "," << y;
                ASSERT_EQ(sample(0, x, y), expected[x].g) << "G at " << x << "," << y;
                ASSERT_EQ(sample(1, x, y), expected[x].b) << "B at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace QMH::PixelConversion
