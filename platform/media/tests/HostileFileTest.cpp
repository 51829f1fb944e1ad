// Files made to hurt the reader: pictures whose headers claim more than the limit, a cut
// picture, no file at all, a text file, random bytes, a FIFO and a folder. Each is refused by
// the open panel's test and by the reader, each in a process of its own whose peak memory is
// measured; pictures at the limit still open, and the panel's test reads headers only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "Ffmpeg.h"
#include "media/FirstFrame.h"
#include "testsupport/StderrCapture.h"
#include "testsupport/TempFolder.h"

namespace qmh::media {
namespace {

using test::quoted;
using test::run;

constexpr uint64_t kMemoryBound = 256ull << 20;

uint64_t statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::string(field).size()));
        }
    }
    return 0;
}

struct Outcome {
    bool exited = false;
    int code = -1;
    uint64_t peakBytes = 0;  // above what the process held when `work` began
};

// Runs `work` in a child process: its answer as the exit code, and how far its resident
// memory rose while it ran. A child that does not end within a generous cap is killed.
Outcome inChild(const std::function<bool()>& work) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // The peak starts again from what the child holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const uint64_t before = statusKiB("VmRSS:");
        const bool answer = work();
        const uint64_t rise = (statusKiB("VmHWM:") - before) * 1024;
        (void)!write(pipeFds[1], &rise, sizeof rise);
        _exit(answer ? 1 : 0);
    }
    close(pipeFds[1]);
    Outcome outcome;
    int status = 0;
    const auto cap = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < cap) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    if (read(pipeFds[0], &outcome.peakBytes, sizeof outcome.peakBytes) !=
        sizeof outcome.peakBytes) {
        outcome.peakBytes = 0;
    }
    close(pipeFds[0]);
    outcome.exited = done == child && WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    return outcome;
}

class HostileFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
    testsupport::TempFolder dir_{"qmh-hostile"};
};

TEST_F(HostileFileTest, EachIsRefusedWithinTheMemoryBound) {
    ASSERT_TRUE(run(quoted(test::sourceDir() + "/scripts/picture-fixtures") + " hostile " +
                    quoted(dir_.path().string())));
    ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("folder.png").c_str(), 0700), 0);
    struct Case {
        const char* name;
        // The panel reads headers only: a picture cut after a whole header is listed, and
        // refused when it is opened.
        bool listed;
    };
    const Case cases[] = {
        {"oversized.png", false}, {"oversized.jpg", false}, {"oversized.mov", false},
        {"truncated.png", true},  {"empty.mov", false},     {"notes.txt", false},
        {"random.mov", false},    {"fifo.png", false},      {"folder.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        const Outcome probed = inChild([&] { return canOpenAsImageOrMovie(file); });
        const Outcome opened = inChild([&] { return FirstFrame::open(file) != nullptr; });
        ASSERT_TRUE(probed.exited && opened.exited);
        EXPECT_EQ(probed.code, c.listed ? 1 : 0);
        EXPECT_EQ(opened.code, 0) << "taken for a picture";
        for (const Outcome& o : {probed, opened}) {
            EXPECT_LT(o.peakBytes, kMemoryBound);
        }
        RecordProperty(std::string("peak KiB ") + c.name,
                       std::to_string(probed.peakBytes >> 10) + " listing, " +
                           std::to_string(opened.peakBytes >> 10) + " opening");
    }
    // A text file is no picture, whatever FFmpeg could draw from it.
    EXPECT_FALSE(canOpenAsImageOrMovie(test::sourceDir() + "/CMakeLists.txt"));
    EXPECT_FALSE(FirstFrame::open(test::sourceDir() + "/CMakeLists.txt"));
}

TEST_F(HostileFileTest, PicturesUpToTheLimitOpenAndOneBeyondItDoesNot) {
    struct Case {
        uint32_t width, height;
        bool opens;
    };
    const Case cases[] = {
        {kPictureLimit.side, 2, true},
        {2, kPictureLimit.side, true},
        {kPictureLimit.side + 2, 2, false},
        {2, kPictureLimit.side + 2, false},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        const std::string file = path(size + ".png");
        ASSERT_TRUE(run("ffmpeg -v error -nostdin -f lavfi -i color=c=red:size=" + size +
                        " -frames:v 1 " + quoted(file)));
        EXPECT_EQ(canOpenAsImageOrMovie(file), c.opens);
        auto frame = FirstFrame::open(file);
        EXPECT_EQ(frame != nullptr, c.opens);
        if (frame) {
            EXPECT_EQ(frame->width(), c.width);
            EXPECT_EQ(frame->height(), c.height);
        }
    }
    EXPECT_TRUE(withinPictureLimit(8192, 8192));
    EXPECT_FALSE(withinPictureLimit(8192, 8192, kPictureLimit.frameBytes + 1));
    EXPECT_FALSE(withinPictureLimit(0, 1));
}

TEST_F(HostileFileTest, ThePanelsTestReadsHeadersOnly) {
    // A small file of a large picture: 4000 x 3000 RGB, 36 MB decoded.
    const std::string file = path("photo.png");
    ASSERT_TRUE(
        run("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=4000x3000 -frames:v 1 "
            "-pix_fmt rgb24 " +
            quoted(file)));
    const uint64_t frame = 4000ull * 3000 * 3;
    const Outcome probed = inChild([&] { return canOpenAsImageOrMovie(file); });
    const Outcome opened = inChild([&] { return FirstFrame::open(file) != nullptr; });
    ASSERT_TRUE(probed.exited && opened.exited);
    EXPECT_EQ(probed.code, 1);
    EXPECT_EQ(opened.code, 1);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The panel holds the file's bytes at most, never the decoded picture.
    EXPECT_LT(probed.peakBytes, uint64_t(st.st_size) + frame / 4) << probed.peakBytes;
    EXPECT_GT(opened.peakBytes, frame) << opened.peakBytes;
}

TEST_F(HostileFileTest, FfmpegsOwnLinesGoToTheSinkNotTheConsole) {
    ASSERT_TRUE(run(quoted(test::sourceDir() + "/scripts/picture-fixtures") + " hostile " +
                    quoted(dir_.path().string())));
    static std::vector<std::string> lines;
    lines.clear();
    for (LogSink sink :
         {LogSink(nullptr), LogSink([](const char* line) { lines.push_back(line); })}) {
        setFfmpegLogSink(sink);
        testsupport::StderrCapture capture;
        EXPECT_FALSE(FirstFrame::open(path("truncated.png")));
        EXPECT_EQ(capture.text(), "");
    }
    setFfmpegLogSink(nullptr);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace qmh::media
