// ffmpeg, an independent reader of 'v210', decodes our 'v210' output: neutral chroma lands
// in its Cb and Cr planes and a luma ramp in its Y plane, and every sample it decodes is the
// one our layout puts there. A wrong word, field or sample order shows up as a mismatch.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "KernelTestSupport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace qmh::kernels::testing {
namespace {

namespace fs = std::filesystem;

// The tolerant plane checks come first and show that each component sits in the right plane. The
// last loop is exact, because unpacking loses nothing whatever the filters did to the values.
TEST(FfmpegV210Test, FfmpegDecodesOurPacking) {
    if (!testsupport::haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    }
    for (const char* name : {"Downconvert_1920x1080_v210_to_PAL_Anamorphic_Vector",
                             "Downconvert_1920x1080_v210_to_NTSC_Letterbox_Vector",
                             "Downconvert_1280x720_v210_to_PAL_Letterbox_Vector"}) {
        const KernelInfo& info = *findKernel(name);
        const PolyphaseSpec& spec = *findPolyphaseSpec(name);
        const int rowBytes = sourceRowBytes(spec);
        // Neutral chroma, luma rising from black at the left to white at the right.
        std::vector<uint8_t> source(size_t(rowBytes) * size_t(info.sourceHeight));
        for (int r = 0; r < info.sourceHeight; ++r) {
            // Walks whole words, so pixels stored past the picture width are filled too. They
            // continue the ramp slightly above 940, which still fits in ten bits.
            for (int w = 0; w < rowBytes / 4; ++w) {
                uint32_t v[3];
                for (int f = 0; f < 3; ++f) {
                    // Samples run Cb, Y, Cr, Y, so odd i is luma and i / 2 is its pixel. In a
                    // 1920-pixel row, i = 3839 is pixel 1919 and gets 64 + 876 = 940, while i = 1
                    // gets 64.
                    const int i = 3 * w + f;
                    v[f] = i % 2 ? uint32_t(64 + 876 * (i / 2) / (info.sourceWidth - 1)) : 512;
                }
                putLE32(&source[size_t(r) * size_t(rowBytes) + 4 * size_t(w)],
                        packV210Word(v[0], v[1], v[2]));
            }
        }
        AlignedBytes destination(info.destinationBytes);
        // convertPicture needs the registry entry, which holds the functions; `info` only
        // describes the kernel.
        for (const KernelEntry& impl : registry()) {
            if (impl.info.name == info.name) {
                convertPicture(impl, Path::kExported, source.data(), destination.data(), rowBytes);
            }
        }

        const int width = info.destinationWidth, height = info.destinationHeight;
        const size_t lineBytes = packedLineBytes(info);  // 1920: whole 128-byte blocks
        // ffmpeg takes the row length from the width alone, so any other line length would shift
        // each following row.
        ASSERT_EQ(lineBytes, rowBytesForFormat(qmhFormat10BitYUV, uint32_t(width)));
        const testsupport::TempFolder dir("qmh-v210");
        const fs::path in = dir.path() / "picture.v210", out = dir.path() / "picture.yuv",
                       log = dir.path() / "ffmpeg.log";
        {
            // The stream lives in its own block so that it is flushed and closed before ffmpeg
            // opens the file.
            std::ofstream file(in, std::ios::binary);
            // Only the picture is written, without the scratch past it: 432 lines of 1920 bytes
            // are 829440 of the 844160 bytes that the 1280x720 PAL letterbox kernel needs.
            file.write(reinterpret_cast<const char*>(destination.data()),
                       std::streamsize(lineBytes * size_t(height)));
        }
        ASSERT_EQ(testsupport::runFfmpeg(
                      "-f v210 -video_size " + std::to_string(width) + "x" + std::to_string(height),
                      in, "-f rawvideo -pix_fmt yuv422p10le", out, log),
                  0)
            << "ffmpeg said: " << testsupport::readText(log);
        std::ifstream file(out, std::ios::binary);
        const std::vector<char> planar((std::istreambuf_iterator<char>(file)), {});
        const size_t lumaSamples = size_t(width) * size_t(height);
        ASSERT_EQ(planar.size(), 2 * (lumaSamples + lumaSamples));  // Y, Cb, Cr of 16 bits
        auto plane = [&](size_t plane, size_t index) {
            // Each chroma plane has half as many samples as luma, so Cr starts at one and a half
            // times lumaSamples.
            const size_t offset = plane == 0 ? 0 : plane == 1 ? lumaSamples : lumaSamples * 3 / 2;
            // Read as unsigned bytes, since a negative char would spoil the combined value.
            const auto* p = reinterpret_cast<const uint8_t*>(planar.data()) + 2 * (offset + index);
            return int(p[0] | p[1] << 8);
        };

        for (size_t i = 0; i < lumaSamples / 2; ++i) {
            // Filter losses put neutral 512 slightly lower, hence 511 with a margin. Luma in a
            // chroma plane would leave 509..513 over most of the ramp.
            ASSERT_NEAR(plane(1, i), 511, 2) << name << " Cb " << i;
            ASSERT_NEAR(plane(2, i), 511, 2) << name << " Cr " << i;
        }
        for (int line = 0; line < height; ++line) {
            const size_t row = size_t(line) * size_t(width);
            ASSERT_LT(plane(0, row), 70) << name << " line " << line;
            ASSERT_GT(plane(0, row + size_t(width) - 1), 930) << name << " line " << line;
            // The ramp gains only about 1.2 codes per output pixel, less than the filter phases
            // can differ in their losses, so a small step down is accepted.
            for (int x = 1; x < width; ++x) {
                ASSERT_GE(plane(0, row + size_t(x)),
                          plane(0, row + size_t(x) - 1) - 6);  // phase losses
            }
        }
        for (int line = 0; line < height; ++line) {
            const uint8_t* words = destination.data() + size_t(line) * lineBytes;
            for (int j = 0; j < 2 * width; ++j) {
                // Three samples share a word, lowest bits first: j = 4 is word 1, bits 10-19.
                const int sample = int((getLE32(words + 4 * (j / 3)) >> (10 * (j % 3))) & 0x3FF);
                const size_t pair = size_t(line) * size_t(width / 2) + size_t(j / 4);
                // Four samples make a pair of pixels: j = 4, 5, 6, 7 are Cb 1, Y 2, Cr 1, Y 3 of
                // the line.
                const int expected = j % 2 ? plane(0, size_t(line) * size_t(width) + size_t(j / 2))
                                     : j % 4 == 0 ? plane(1, pair)
                                                  : plane(2, pair);
                ASSERT_EQ(sample, expected) << name << " line " << line << " sample " << j;
            }
        }
    }
}

}  // namespace
}  // namespace qmh::kernels::testing
