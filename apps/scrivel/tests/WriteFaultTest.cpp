// Recordings whose movie-file writes are scripted (pwrite, pwritev and splice wrapped at link
// time), with raw frames moved from the segment as they are handed over and queued for the
// writer: short counts and EINTR lose nothing; a full disk on one write loses that write's
// frames or audio, is answered by Stop, and leaves the rest a playable movie.
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "Recorder.h"
#include "testsupport/PollUntil.h"

namespace {

struct Script {
    // Every movie write: first EINTR, then at most `shortBytes` per call (0: whole).
    bool interrupt = false;
    size_t shortBytes = 0;
    // The failCall-th call of the kind (1-based; 0 none) fails with ENOSPC. A frame's move
    // into the file counts as a vector call, as the writer's runs do.
    bool failVector = false;
    int failCall = 0;
    // What happened.
    int vectorCalls = 0;
    int plainCalls = 0;
    int failedBuffers = 0;
    bool interrupted = false;
};

std::mutex gMutex;
Script gScript;

bool movieFd(int fd) {
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 4 && std::string(target, static_cast<size_t>(n)).ends_with(".mov");
}

// -1 with errno for a scripted failure; else how many bytes the real call may write.
ssize_t scripted(int fd, bool vector, size_t size, int buffers) {
    if (!movieFd(fd)) {
        return static_cast<ssize_t>(size);
    }
    std::lock_guard lock(gMutex);
    int call = vector ? ++gScript.vectorCalls : ++gScript.plainCalls;
    if (gScript.failCall != 0 && vector == gScript.failVector && call == gScript.failCall) {
        gScript.failedBuffers = buffers;
        errno = ENOSPC;
        return -1;
    }
    if (gScript.interrupt) {
        gScript.interrupted = !gScript.interrupted;
        if (gScript.interrupted) {
            if (vector) {
                --gScript.vectorCalls;
            } else {
                --gScript.plainCalls;
            }
            errno = EINTR;
            return -1;
        }
    }
    errno = 0;
    return static_cast<ssize_t>(gScript.shortBytes != 0 ? std::min(size, gScript.shortBytes)
                                                        : size);
}

}  // namespace

extern "C" {
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
ssize_t __real_pwritev(int fd, const iovec* iov, int count, off_t offset);

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
    ssize_t allowed = scripted(fd, false, size, 1);
    return allowed < 0 ? -1 : __real_pwrite(fd, data, static_cast<size_t>(allowed), offset);
}

ssize_t __wrap_pwritev(int fd, const iovec* iov, int count, off_t offset) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += iov[i].iov_len;
    }
    ssize_t allowed = scripted(fd, true, total, count);
    if (allowed < 0) {
        return -1;
    }
    if (static_cast<size_t>(allowed) == total) {
        return __real_pwritev(fd, iov, count, offset);
    }
    // A short count: the first `allowed` bytes of the first buffers.
    std::vector<iovec> cut;
    size_t left = static_cast<size_t>(allowed);
    for (int i = 0; i < count && left > 0; ++i) {
        size_t n = std::min(left, iov[i].iov_len);
        cut.push_back({iov[i].iov_base, n});
        left -= n;
    }
    return __real_pwritev(fd, cut.data(), static_cast<int>(cut.size()), offset);
}

ssize_t __real_splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                      unsigned flags);
ssize_t __wrap_splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                      unsigned flags) {
    ssize_t allowed = scripted(out, true, count, 1);
    return allowed < 0
               ? -1
               : __real_splice(in, inOffset, out, outOffset, static_cast<size_t>(allowed), flags);
}
}

namespace scrivel_test {
namespace {

constexpr size_t kFrame = 12288;  // 'v210' 256 x 16
constexpr int kFrames = 12;
constexpr int kBlocks = 5;
constexpr size_t kBlock = 1920 * 4;

struct Case {
    const char* name;
    Script script;
    long answer;
    std::vector<std::string> queuedLines;
    std::vector<std::string> movedLines;
    bool audioLost;
};

TEST(WriteFaults, ShortCountsAndInterruptionsLoseNothingAFullDiskLosesOneWrite) {
    const Case cases[] = {
        {"short counts and EINTR", {true, 5000}, 0, {}, {}, false},
        {"full disk on the second video write",
         {false, 0, true, 2},
         ENOSPC,
         {"WriteVideoPackets: pwrite failed with 28 (No space left on device)",
          "RunThreadPass: WriteVideoPackets returned 28"},
         {"moveVideoFrame: splice failed with 28 (No space left on device)"},
         false},
        {"full disk on the audio chunk",
         {false, 0, false, 1},
         ENOSPC,
         {"WriteAudioPackets: pwrite failed with 28 (No space left on device)",
          "WaitForQueuedPackets: WriteAudioPackets returned 28",
          "Stop: WaitForQueuedPackets returned 28"},
         {"WriteAudioPackets: pwrite failed with 28 (No space left on device)",
          "WaitForQueuedPackets: WriteAudioPackets returned 28",
          "Stop: WaitForQueuedPackets returned 28"},
         true},
    };
    for (const bool queued : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (queued ? ", frames queued" : ", frames moved"));
            qmh::testsupport::TempFolder dir;
            const std::string path = dir.file("take.mov");
            {
                std::lock_guard lock(gMutex);
                gScript = c.script;
            }
            std::vector<Bytes> frames;
            std::vector<Bytes> blocks;
            {
                Session s;
                if (queued) {
                    s.server.queueRawFrames();
                }
                QMH::ScrivelClientIPC& client = s.client;
                smallStereoV210(client, 48000);
                ASSERT_EQ(client.SetFilePath(path.c_str()), 0);
                ASSERT_EQ(client.Prepare(), 0);
                for (int i = 0; i < kFrames; ++i) {
                    frames.push_back(pattern(kFrame, static_cast<unsigned>(i)));
                    ASSERT_EQ(s.frame(frames.back()), 0);
                    if (i == 0) {
                        // The first frame goes out alone, so that the rest make a second run
                        // however the writer is scheduled.
                        ASSERT_TRUE(qmh::testsupport::pollUntil([] {
                            std::lock_guard lock(gMutex);
                            return gScript.vectorCalls > 0;
                        }));
                    }
                    if (i < kBlocks) {
                        blocks.push_back(pattern(kBlock, 100u + static_cast<unsigned>(i)));
                        ASSERT_EQ(s.audio(blocks.back()), 0);
                    }
                }
                EXPECT_EQ(client.Stop(), c.answer);
                EXPECT_EQ(client.Exit(), 0);
                EXPECT_EQ(s.end(), 0);
                EXPECT_EQ(s.lines, queued ? c.queuedLines : c.movedLines);
            }
            int lostFrames = 0;
            {
                std::lock_guard lock(gMutex);
                if (c.script.failVector) {
                    lostFrames = gScript.failedBuffers;
                    EXPECT_GT(lostFrames, 0);
                }
                gScript = Script();
            }
            // The written frames in order: all but one run's, which the movie does not name.
            const std::string out = dir.file("out.raw");
            ASSERT_EQ(runTool("ffmpeg -v error -xerror -i '" + path +
                              "' -map 0:v:0 -c copy -f rawvideo '" + out + "'")
                          .status,
                      0);
            Bytes copied = slurp(out);
            ASSERT_EQ(copied.size(), (frames.size() - static_cast<size_t>(lostFrames)) * kFrame);
            size_t k = 0;
            size_t skip = static_cast<size_t>(lostFrames);
            for (size_t at = 0; at < copied.size(); at += kFrame, ++k) {
                if (skip > 0 && !std::equal(frames[k].begin(), frames[k].end(),
                                            copied.begin() + static_cast<long>(at))) {
                    k += skip;
                    skip = 0;
                }
                ASSERT_LT(k, frames.size());
                EXPECT_TRUE(std::equal(frames[k].begin(), frames[k].end(),
                                       copied.begin() + static_cast<long>(at)))
                    << k;
            }
            const std::string pcm = dir.file("out.pcm");
            ToolOutput audio = runTool("ffmpeg -v error -xerror -ignore_editlist 1 -i '" + path +
                                       "' -map 0:a:0 -c copy -f s16le '" + pcm + "'");
            Bytes expected;
            for (const Bytes& b : blocks) {
                expected.insert(expected.end(), b.begin(), b.end());
            }
            if (c.audioLost) {
                EXPECT_TRUE(slurp(pcm).empty());
            } else {
                EXPECT_EQ(audio.status, 0);
                EXPECT_TRUE(slurp(pcm) == expected);
            }
        }
}

}  // namespace
}  // namespace scrivel_test
