// FFmpeg's own 'r210' decoder reads what the pipelines write.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pixelconversion/Reference.h"

namespace QMH::PixelConversion {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "pixelconversion-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        mPath = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(mPath, ignored);
    }
    const fs::path& path() const { return mPath; }

private:
    fs::path mPath;
};

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Ffmpeg, R210DecoderReadsOurFrames) {
    std::mt19937 rng(9);
    TempDir dir;
    const uint32_t width = 130, height = 4;
    // 'r210' rows fill whole 256-byte units, as the decoder expects them.
    const int32_t dstRowBytes = int32_t(RowBytesForFormat(qmhFormat10BitRGB, width));
    const uint32_t storedWidth = uint32_t(dstRowBytes) / 4;
    for (const Testing::SourceFormat& f : Testing::kSourceFormats) {
        SCOPED_TRACE(f.name);
        const int32_t srcRowBytes = int32_t(RowBytesForFormat(f.code, width));
        std::vector<uint8_t> src(std::size_t(srcRowBytes) * height);
        Testing::FillRandom(src.data(), src.size(), rng);
        std::vector<uint8_t> frame(std::size_t(dstRowBytes) * height, 0);
        Testing::Convert(f.code, src.data(), srcRowBytes, frame.data(), dstRowBytes, width, height);

        const fs::path in = dir.path() / "frame.r210", out = dir.path() / "frame.gbrp10";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        const std::string command =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pixel_format rgba "
            "-video_size " +
            std::to_string(storedWidth) + "x" + std::to_string(height) + " -c:v r210 -i '" +
            in.string() + "' -f rawvideo -pix_fmt gbrp10le '" + out.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<uint8_t> planes = ReadFile(out);
        const std::size_t planeSamples = std::size_t(storedWidth) * height;
        ASSERT_EQ(planes.size(), 3 * 2 * planeSamples);
        const auto sample = [&](int plane, uint32_t x, uint32_t y) {  // planes G, B, R
            const std::size_t at = 2 * (plane * planeSamples + std::size_t(y) * storedWidth + x);
            return int(planes[at] | planes[at + 1] << 8);
        };
        std::vector<Reference::RGB10> expected(width);
        for (uint32_t y = 0; y < height; ++y) {
            ASSERT_TRUE(
                Reference::ConvertRowToRGB(f.code, &src[y * srcRowBytes], width, expected.data()));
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
