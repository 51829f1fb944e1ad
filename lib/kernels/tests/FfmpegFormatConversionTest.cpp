// ffmpeg's decoders, independent readers of 'v210', 'r210' and big-endian 10-bit RGBX
// ('R10B'/'R10b', its r10k codec), check how the conversions read and write those layouts:
// on random pictures every output sample is the documented function of the sample ffmpeg
// decodes at the same place. A wrong field, shift, word order or sample order shows up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KernelTestSupport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace qmh::kernels::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Decodes `data` (a w x h picture read by `input`, the ffmpeg options before -i) into
// 16-bit little-endian planar samples of `pixelFormat`.
std::vector<int> decode(const Bytes& data, const std::string& input, int w, int h,
                        const std::string& pixelFormat) {
    const testsupport::TempFolder dir("qmh-rows");
    const fs::path in = dir.path() / "in.raw", out = dir.path() / "out.raw",
                   log = dir.path() / "ffmpeg.log";
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    if (testsupport::runFfmpeg(
            input + " -video_size " + std::to_string(w) + "x" + std::to_string(h), in,
            "-f rawvideo -pix_fmt " + pixelFormat, out, log) != 0) {
        ADD_FAILURE() << "ffmpeg said: " << testsupport::readText(log);
        return {};
    }
    std::ifstream file(out, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<int> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = bytes[2 * i] | bytes[2 * i + 1] << 8;
    }
    return samples;
}

Bytes random(size_t bytes, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes b(bytes);
    for (uint8_t& v : b) {
        v = uint8_t(random());
    }
    return b;
}

Bytes convert(const char* name, const Bytes& source, int w, int h) {
    const KernelEntry& e = *findEntry(name);
    const int srcRow = int(pixelformats::packedRowBytes(e.info.sourceFormat, uint32_t(w)));
    const int dstRow = int(pixelformats::packedRowBytes(e.info.destinationFormat, uint32_t(w)));
    Bytes out(size_t(dstRow) * size_t(h));
    e.exported.row(source.data(), out.data(), w, srcRow, dstRow, h);
    return out;
}

// A 'gbrp10le' picture: the R, G, B samples of pixel i.
struct Gbr {
    const std::vector<int>& s;
    size_t n;
    int r(size_t i) const { return s[2 * n + i]; }
    int g(size_t i) const { return s[i]; }
    int b(size_t i) const { return s[n + i]; }
};

constexpr int kW = 192, kH = 4;  // whole 'v210' and 'r210' blocks: packed rows as ffmpeg reads
constexpr size_t kPixels = size_t(kW) * kH;
const std::string kR210 = "-f rawvideo -pixel_format rgba -c:v r210";
const std::string kR10k = "-f rawvideo -pixel_format rgba -c:v r10k";

TEST(FfmpegFormatConversionTest, V210SamplesKeepTheirTopBits) {
    if (!testsupport::haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    }
    const Bytes source = random(pixelformats::packedRowBytes(qmhFormat10BitYUV, kW) * kH, 1);
    const std::vector<int> planar = decode(source, "-f v210", kW, kH, "yuv422p10le");
    ASSERT_EQ(planar.size(), 2 * kPixels);
    const Bytes out = convert("Format_Conversion_v210_to_2vuy_Vector", source, kW, kH);
    for (size_t m = 0; m < kPixels / 2; ++m) {
        const int expected[4] = {planar[kPixels + m] >> 2, planar[2 * m] >> 2,
                                 planar[kPixels * 3 / 2 + m] >> 2, planar[2 * m + 1] >> 2};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(out[4 * m + size_t(i)], expected[i]) << "pair " << m << " sample " << i;
        }
    }
}

TEST(FfmpegFormatConversionTest, R210ToBgraScalesEachComponent) {
    if (!testsupport::haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    }
    const Bytes source = random(4 * kPixels, 2);
    const std::vector<int> planar = decode(source, kR210, kW, kH, "gbrp10le");
    ASSERT_EQ(planar.size(), 3 * kPixels);
    const Gbr in{planar, kPixels};
    const Bytes out = convert("Format_Conversion_r210_to_BGRA_Vector", source, kW, kH);
    auto full = [](int c) { return std::min((std::max(c - 64, 0) * 19065) >> 16, 255); };
    for (size_t i = 0; i < kPixels; ++i) {
        ASSERT_EQ(out[4 * i], full(in.b(i))) << i;
        ASSERT_EQ(out[4 * i + 1], full(in.g(i))) << i;
        ASSERT_EQ(out[4 * i + 2], full(in.r(i))) << i;
        ASSERT_EQ(out[4 * i + 3], 255) << i;
    }
}

TEST(FfmpegFormatConversionTest, R10BToBgraKeepsTheTopBits) {
    if (!testsupport::haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    }
    const Bytes source = random(4 * kPixels, 3);
    const std::vector<int> planar = decode(source, kR10k, kW, kH, "gbrp10le");
    ASSERT_EQ(planar.size(), 3 * kPixels);
    const Gbr in{planar, kPixels};
    const Bytes out = convert("Format_Conversion_R10B_to_BGRA_Vector", source, kW, kH);
    for (size_t i = 0; i < kPixels; ++i) {
        ASSERT_EQ(out[4 * i], in.b(i) >> 2) << i;
        ASSERT_EQ(out[4 * i + 1], in.g(i) >> 2) << i;
        ASSERT_EQ(out[4 * i + 2], in.r(i) >> 2) << i;
    }
}

// Both sides through ffmpeg: the 'r210' we write holds the RGBX samples it reads, scaled into
// video range (full-range source) or as they are (video-range source).
TEST(FfmpegFormatConversionTest, RgbxToR210) {
    if (!testsupport::haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    }
    const Bytes source = random(4 * kPixels, 4);
    const std::vector<int> inPlanar = decode(source, kR10k, kW, kH, "gbrp10le");
    ASSERT_EQ(inPlanar.size(), 3 * kPixels);
    const Gbr in{inPlanar, kPixels};
    for (bool fullRange : {true, false}) {
        const char* name = fullRange ? "Format_Conversion_R10B_to_r210_Vector"
                                     : "Format_Conversion_R10b_to_r210_Vector";
        const Bytes out = convert(name, source, kW, kH);
        for (size_t i = 0; i < kPixels; ++i) {
            ASSERT_EQ(out[4 * i] >> 6, 0) << name << ": bits 31-30 not zero at " << i;
        }
        const std::vector<int> outPlanar = decode(out, kR210, kW, kH, "gbrp10le");
        ASSERT_EQ(outPlanar.size(), 3 * kPixels);
        const Gbr o{outPlanar, kPixels};
        auto video = [&](int c) { return fullRange ? ((c * 56119) >> 16) + 64 : c; };
        for (size_t i = 0; i < kPixels; ++i) {
            ASSERT_EQ(o.r(i), video(in.r(i))) << name << " " << i;
            ASSERT_EQ(o.g(i), video(in.g(i))) << name << " " << i;
            ASSERT_EQ(o.b(i), video(in.b(i))) << name << " " << i;
        }
    }
}

}  // namespace
}  // namespace qmh::kernels::testing
