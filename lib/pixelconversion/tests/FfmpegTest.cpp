// FFmpeg's own 'r210' decoder reads what the pipelines write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ConversionTestSupport.h"
#include "pixelconversion/Reference.h"

extern char** environ;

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

// Runs ffmpeg on one file, directly rather than through a shell, with its messages in `log`;
// the options are blank-separated words, the paths whole. Returns ffmpeg's exit status (-1
// when it could not start or did not exit by itself). It runs on one thread: what it does
// then depends neither on the number of cores nor on how busy they are.
int RunFfmpeg(const std::string& inputOptions, const fs::path& in, const std::string& outputOptions,
              const fs::path& out, const fs::path& log) {
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-filter_threads", "1"};
    const auto words = [&](const std::string& options) {
        std::istringstream split(options);
        for (std::string word; split >> word;) {
            args.push_back(word);
        }
    };
    words("-threads 1 " + inputOptions);
    args.push_back("-i");
    args.push_back(in.string());
    words("-threads 1 " + outputOptions);
    args.push_back("-y");
    args.push_back(out.string());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

        const fs::path in = dir.path() / "frame.r210", out = dir.path() / "frame.gbrp10",
                       log = dir.path() / "ffmpeg.log";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        const std::string size = std::to_string(storedWidth) + "x" + std::to_string(height);
        ASSERT_EQ(RunFfmpeg("-f rawvideo -pixel_format rgba -video_size " + size + " -c:v r210", in,
                            "-f rawvideo -pix_fmt gbrp10le", out, log),
                  0)
            << "ffmpeg said: " << [&] {
                   const std::vector<uint8_t> said = ReadFile(log);
                   return std::string(said.begin(), said.end());
               }();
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
