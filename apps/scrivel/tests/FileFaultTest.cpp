// The movie file's own calls refused by the system (posix_fadvise and close wrapped at link
// time): turning caching off at open fails the path, a failed close is reported with its
// descriptor; each with its exact line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "Recorder.h"

namespace {

// The errno value the caching-off advice answers; 0: the real call.
std::atomic<int> gAdviceFailure{0};

// The file whose close fails once with EIO (after the real close), and the descriptor it had.
std::mutex gMutex;
bool gFailClose = false;
dev_t gMovieDevice = 0;
ino_t gMovieInode = 0;
int gFailedDescriptor = -1;

bool failThisClose(int fd) {
    std::lock_guard lock(gMutex);
    struct stat st {};
    if (!gFailClose || fstat(fd, &st) != 0 || st.st_dev != gMovieDevice ||
        st.st_ino != gMovieInode) {
        return false;
    }
    gFailClose = false;
    gFailedDescriptor = fd;
    return true;
}

}  // namespace

extern "C" {
int __real_posix_fadvise(int fd, off_t offset, off_t length, int advice);
int __real_close(int fd);

int __wrap_posix_fadvise(int fd, off_t offset, off_t length, int advice) {
    const int failure = gAdviceFailure.load();
    if (advice == POSIX_FADV_NOREUSE && failure != 0) {
        return failure;
    }
    return __real_posix_fadvise(fd, offset, length, advice);
}

int __wrap_close(int fd) {
    if (failThisClose(fd)) {
        __real_close(fd);
        errno = EIO;
        return -1;
    }
    return __real_close(fd);
}
}

namespace scrivel_test {
namespace {

TEST(FileFaults, CachingOffRefusedFailsThePath) {
    qmh::testsupport::TempFolder dir;
    const std::string path = dir.file("take.mov");
    gAdviceFailure = EINVAL;
    std::vector<std::string> lines;
    {
        Session s;
        smallStereoV210(s.client, 48000);
        EXPECT_EQ(s.client.SetFilePath(path.c_str()), EINVAL);
        gAdviceFailure = 0;
        EXPECT_EQ(s.client.Begin(), 0);
        EXPECT_EQ(s.client.Exit(), 0);
        EXPECT_EQ(s.end(), 0);
        lines = s.lines;
    }
    EXPECT_EQ(lines, std::vector<std::string>{"SetFilePath: fcntl returned 22 (Invalid argument)"});
}

TEST(FileFaults, AFailedCloseNamesItsDescriptor) {
    qmh::testsupport::TempFolder dir;
    const std::string path = dir.file("take.mov");
    std::vector<std::string> lines;
    {
        Session s;
        smallStereoV210(s.client, 48000);
        ASSERT_EQ(s.client.SetFilePath(path.c_str()), 0);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        {
            std::lock_guard lock(gMutex);
            gMovieDevice = st.st_dev;
            gMovieInode = st.st_ino;
            gFailClose = true;
        }
        ASSERT_EQ(s.client.Prepare(), 0);
        ASSERT_EQ(s.frame(pattern(12288, 1)), 0);
        s.client.Stop();  // finishes the movie, then closes the file
        EXPECT_EQ(s.client.Exit(), 0);
        EXPECT_EQ(s.end(), 0);
        lines = s.lines;
    }
    std::lock_guard lock(gMutex);
    EXPECT_FALSE(gFailClose);
    EXPECT_EQ(lines, std::vector<std::string>{"Clean: close(" + std::to_string(gFailedDescriptor) +
                                              ") returned 5 (Input/output error)"});
}

}  // namespace
}  // namespace scrivel_test
