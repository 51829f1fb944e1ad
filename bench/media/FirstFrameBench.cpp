// The first-frame reader on hostile files (scripts/picture-fixtures hostile) and on valid
// pictures at the limit: seconds for the open panel's test and for the reader to give its
// answer, each the best of its rounds, next to the reader opening a small picture in the same
// run (the baseline).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/FirstFrame.h"

namespace {

constexpr int kRounds = 5;

// The starting value of 1e9 seconds is larger than a real round, so the first round replaces it.
// Taking the minimum drops rounds slowed by other load or by cold caches, which a mean would keep.
double best(const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The command goes through the shell, so callers must quote paths themselves. A nonzero exit
// status and a shell that could not start both count as failure.
bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main() {
    // The process id in the name keeps two runs at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qmh-first-frame-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The single quotes keep a temporary path with spaces in it one word for the shell.
    const std::string d = "'" + dir.string() + "'";
    const std::string made = "ffmpeg -v error -nostdin -y -f lavfi -i ";
    if (!run("'" QMH_SOURCE_DIR "/scripts/picture-fixtures' hostile " + d) ||
        !run(made + "testsrc2=size=640x480 -frames:v 1 " + d + "/small.png") ||
        !run(made + "testsrc2=size=8192x4096 -frames:v 1 -pix_fmt rgb24 " + d + "/limit-rgb.png") ||
        !run(made + "testsrc2=size=8192x8192 -frames:v 1 " + d + "/limit.jpg")) {
        std::fprintf(stderr, "cannot make the files\n");
        return 1;
    }
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
    // Its row gets printed only if both calls return without a writer.
    mkfifo((dir / "fifo.png").c_str(), 0600);
    const std::string small = (dir / "small.png").string();
    // This time is the divisor for the last two columns: an opening of 0.020 s against a baseline
    // of 0.010 s prints as 2.00.
    const double baseline = best([&] { (void)qmh::media::FirstFrame::open(small); });
    std::printf("baseline: a 640 x 480 PNG opened in %.4f s\n\n", baseline);
    std::printf("%-16s %12s %12s %10s %10s\n", "file", "listing s", "opening s", "listing/b",
                "opening/b");
    const char* const names[] = {"oversized.png", "oversized.jpg", "oversized.mov", "truncated.png",
                                 "empty.mov",     "notes.txt",     "random.mov",    "fifo.png",
                                 "limit-rgb.png", "limit.jpg"};
    for (const char* name : names) {
        const std::string path = (dir / name).string();
        const double listing = best([&] { (void)qmh::media::canOpenAsImageOrMovie(path); });
        const double opening = best([&] { (void)qmh::media::FirstFrame::open(path); });
        std::printf("%-16s %12.4f %12.4f %10.2f %10.2f\n", name, listing, opening,
                    listing / baseline, opening / baseline);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
