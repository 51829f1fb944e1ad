// The file layer against scripted pwrite/pwritev results (the calls are wrapped at link
// time): short counts, EINTR, no progress and a full disk on the k-th call, with a stale
// errno left over from before, and runs longer than IOV_MAX buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <vector>

#include "media/MovieFile.h"
#include "testsupport/TempFolder.h"

namespace {

// One scripted answer to a write call; `kind` decides which of the other two fields counts.
struct Step {
    enum Kind { kShort, kFail } kind;
    std::size_t bytes;  // kShort: at most this many bytes
    int error;          // kFail
};

std::deque<Step> gScript;  // consumed one step per call; empty: the real call
// Gets one entry per wrapped call, scripted or real, so its size is the number of calls and its
// values are the buffers passed to each.
std::vector<int> gBufferCounts;

}  // namespace

extern "C" {
// With the linker's wrap option, calls to pwrite land in __wrap_pwrite, while __real_pwrite
// reaches the library's function. C linkage keeps these names unmangled so that the linker can
// match them.
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
ssize_t __real_pwritev(int fd, const iovec* iov, int count, off_t offset);

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
    gBufferCounts.push_back(1);
    if (gScript.empty()) {
        return __real_pwrite(fd, data, size, offset);
    }
    Step step = gScript.front();
    gScript.pop_front();
    if (step.kind == Step::kFail) {
        errno = step.error;
        return -1;
    }
    errno = 0;  // a short count says nothing through errno
    // A short step really writes its bytes, which lets the tests compare the finished file. A step
    // of 0 bytes returns 0 without touching the file: no progress and no error code.
    return step.bytes == 0 ? 0 : __real_pwrite(fd, data, std::min(size, step.bytes), offset);
}

ssize_t __wrap_pwritev(int fd, const iovec* iov, int count, off_t offset) {
    gBufferCounts.push_back(count);
    if (gScript.empty()) {
        return __real_pwritev(fd, iov, count, offset);
    }
    Step step = gScript.front();
    gScript.pop_front();
    if (step.kind == Step::kFail) {
        errno = step.error;
        return -1;
    }
    errno = 0;
    // The caller's buffer list is const, so a shortened copy is passed on. With a limit of 1500
    // and buffers of 1000 bytes, it holds 1000 bytes of the first and 500 of the second. A limit
    // of 0 leaves it empty and returns 0.
    std::vector<iovec> cut;
    std::size_t left = step.bytes;
    for (int i = 0; i < count && left > 0; ++i) {
        std::size_t n = std::min(left, iov[i].iov_len);
        cut.push_back({iov[i].iov_base, n});
        left -= n;
    }
    return cut.empty() ? 0 : __real_pwritev(fd, cut.data(), static_cast<int>(cut.size()), offset);
}
}

namespace qmh::media::test {
namespace {

Step shortCount(std::size_t bytes) {
    return {Step::kShort, bytes, 0};
}
Step fail(int error) {
    return {Step::kFail, 0, error};
}

// `calls` counts every wrapped call, including real ones made once the script has run out.
struct Case {
    const char* name;
    std::size_t buffers;  // 0: one chunk with pwrite; else a run of that many buffers
    std::size_t bufferSize;
    std::vector<Step> script;
    int status;
    std::size_t calls;
};

// GoogleTest finds its printer by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WriteFaultTest : public ::testing::TestWithParam<Case> {};

TEST_P(WriteFaultTest, WritesWholeOrReportsItsOwnError) {
    const Case& c = GetParam();
    qmh::testsupport::TempFolder dir;
    std::string path = dir.file("movie.mov");
    ASSERT_EQ(createFileAnew(path.c_str()), 0);
    MovieFile file;
    ASSERT_EQ(file.open(path.c_str(), true), 0);

    std::size_t count = std::max<std::size_t>(c.buffers, 1);
    std::vector<std::vector<char>> data(count);
    std::vector<iovec> run;
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) {
        data[i].resize(c.bufferSize);
        for (std::size_t k = 0; k < c.bufferSize; ++k) {
            // Each buffer starts 7 letters further on than the one before, so swapped neighbours
            // or data resumed one byte off change the contents.
            data[i][k] = static_cast<char>('a' + (i * 7 + k) % 26);
        }
        run.push_back({data[i].data(), data[i].size()});
        expected.append(data[i].begin(), data[i].end());
    }
    constexpr std::uint64_t kOffset = 4096;
    // The script is loaded only after the file has been created and opened, so that all its steps
    // go to the write under test.
    gScript.assign(c.script.begin(), c.script.end());
    gBufferCounts.clear();
    errno = EBADF;  // stale: must not leak into any answer
    int status = c.buffers == 0 ? file.writeChunk(kOffset, data[0].data(), data[0].size())
                                : file.writeRun(kOffset, run);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(gScript.empty()) << "script not used up";
    EXPECT_EQ(gBufferCounts.size(), c.calls);
    // The system refuses a pwritev with more than IOV_MAX buffers, so a longer run has to be
    // split.
    for (int n : gBufferCounts) {
        EXPECT_LE(n, IOV_MAX);
    }
    EXPECT_EQ(file.close(), 0);
    // After an error only the status and the calls are checked; how much reached the file is left
    // open.
    if (c.status == 0) {
        std::ifstream in(path, std::ios::binary);
        std::string contents(std::istreambuf_iterator<char>(in), {});
        ASSERT_EQ(contents.size(), kOffset + expected.size());
        EXPECT_EQ(contents.substr(kOffset), expected);
        // Nothing was written before kOffset, and the gap must read back as zeros.
        EXPECT_EQ(contents.substr(0, kOffset), std::string(kOffset, '\0'));
    }
}

// Calls follow from the bytes left over. ChunkShortCountsContinued writes 1000 + 1 + 4095 = 5096
// of 10000 bytes, and a fourth, real call writes the other 4904. A run of 2 * IOV_MAX + 5 buffers
// needs two full calls and one of 5. In the last case the first call stops 10 bytes short of
// IOV_MAX buffers, so the second takes those 10 bytes and the 5 remaining buffers.
const Case kCases[] = {
    {"ChunkShortCountsContinued",
     0,
     10000,
     {shortCount(1000), shortCount(1), shortCount(4095)},
     0,
     4},
    {"ChunkEintrRetried", 0, 10000, {fail(EINTR), shortCount(10), fail(EINTR)}, 0, 4},
    {"ChunkEnospcOnThirdCall",
     0,
     10000,
     {shortCount(4096), shortCount(4096), fail(ENOSPC)},
     ENOSPC,
     3},
    {"ChunkNoProgressIsAnError", 0, 10000, {shortCount(0)}, EIO, 1},
    {"RunShortAcrossBuffers", 5, 1000, {shortCount(1500), shortCount(10), shortCount(1990)}, 0, 4},
    {"RunEintrRetried", 3, 5000, {fail(EINTR), shortCount(4999), fail(EINTR)}, 0, 4},
    {"RunEnospcOnSecondCall", 4, 4096, {shortCount(6000), fail(ENOSPC)}, ENOSPC, 2},
    {"RunEioReportedAsIs", 3, 100, {fail(EIO)}, EIO, 1},
    {"RunLongerThanIovMax", 2 * IOV_MAX + 5, 64, {}, 0, 3},
    {"RunLongerThanIovMaxWithShortCounts", IOV_MAX + 5, 64, {shortCount(64 * IOV_MAX - 10)}, 0, 2},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, WriteFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A direct write the file system refuses after all (outright, or with the rest of a short
// count no longer aligned) is written again from the run's start through the cache, and so
// are the later runs.
TEST(DirectWriteFaults, ARefusedDirectRunIsWrittenWholeThroughTheCache) {
    constexpr std::size_t kFrame = 8192;
    constexpr int kFrames = 3;
    // The first script refuses the write outright. The second takes 1000 bytes, so the rest would
    // start at offset 5096, which is not a multiple of 4096.
    const std::vector<Step> scripts[] = {{fail(EINVAL)}, {shortCount(1000)}};
    for (const std::vector<Step>& script : scripts) {
        qmh::testsupport::TempFolder dir;
        std::string path = dir.file("movie.mov");
        ASSERT_EQ(createFileAnew(path.c_str()), 0);
        MovieFile file;
        ASSERT_EQ(file.open(path.c_str(), true), 0);
        ASSERT_EQ(file.turnCachingOff(), 0);
        // Whether direct writes are possible depends on the file system holding the temporary
        // directory, so the test is skipped where they are not.
        if (!file.writeRunsDirect()) {
            GTEST_SKIP() << "the temporary directory takes no direct writes";
        }
        void* aligned = nullptr;
        // Direct writes need aligned memory as well as aligned offsets and lengths: the buffers
        // start on a 4096-byte boundary, each frame is 8192 bytes and the run begins at 4096.
        ASSERT_EQ(posix_memalign(&aligned, 4096, kFrame * kFrames), 0);
        // Memory from posix_memalign has to be released with free, not delete, hence the custom
        // deleter.
        const std::unique_ptr<char, decltype(&std::free)> buffers(static_cast<char*>(aligned),
                                                                  &std::free);
        char* bytes = buffers.get();
        std::vector<iovec> run;
        for (int i = 0; i < kFrames; ++i) {
            for (std::size_t k = 0; k < kFrame; ++k) {
                bytes[i * kFrame + k] = static_cast<char>('a' + (i * 5 + k) % 26);
            }
            run.push_back({bytes + i * kFrame, kFrame});
        }
        gScript.assign(script.begin(), script.end());
        gBufferCounts.clear();
        EXPECT_EQ(file.writeRun(4096, run), 0);
        // The first entry is the scripted direct attempt, the second the real write that follows
        // it; both carry all three buffers.
        EXPECT_EQ(gBufferCounts, (std::vector<int>{kFrames, kFrames}));
        EXPECT_FALSE(file.writesDirect());
        EXPECT_EQ(file.close(), 0);
        std::ifstream in(path, std::ios::binary);
        std::string contents(std::istreambuf_iterator<char>(in), {});
        // Comparing the whole file also catches a wrong restart position after the 1000 bytes
        // already written, and any extra bytes at the end.
        EXPECT_EQ(contents, std::string(4096, '\0') + std::string(bytes, kFrame * kFrames));
    }
}

}  // namespace
}  // namespace qmh::media::test
