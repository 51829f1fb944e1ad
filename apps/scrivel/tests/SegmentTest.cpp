// Segments that a hostile or broken recording plug-in shrinks: before the hand-over, while
// Scrivel takes the frame or audio block out of it (pread and splice wrapped by the linker, so
// that the segment is cut between the size check and the copy or the move into the movie), and
// after the hand-over was answered.
// Scrivel lives, answers and logs each failure, and the finished movie holds every intact
// frame and block, as ffprobe and ffmpeg read it back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "EncodeSupport.h"
#include "Recorder.h"
#include "media/MovieFile.h"
#include "scrivel/ClientSegment.h"

namespace {

// The next read of the named segment finds it cut to `size` bytes first.
struct Shrink {
    std::mutex mutex;
    std::string key;
    uint64_t size = 0;
};
Shrink gShrink;

void shrinkOnNextRead(const std::string& key, uint64_t size) {
    std::lock_guard lock(gShrink.mutex);
    gShrink.key = key;
    gShrink.size = size;
}

void cut(const std::string& key, uint64_t size) {
    int fd = shm_open(key.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
}

bool namesSegment(int fd, const std::string& key) {
    char link[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<size_t>(n)) == "/dev/shm/" + key;
}

}  // namespace

namespace {

// Cuts the segment when `fd` names the one to cut on its next read.
void cutIfNamed(int fd) {
    std::lock_guard lock(gShrink.mutex);
    if (!gShrink.key.empty() && namesSegment(fd, gShrink.key)) {
        cut(gShrink.key, gShrink.size);
        gShrink.key.clear();
    }
}

}  // namespace

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
    cutIfNamed(fd);
    return __real_pread(fd, buffer, count, offset);
}

extern "C" ssize_t __real_splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                                 unsigned flags);
extern "C" ssize_t __wrap_splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                                 unsigned flags) {
    cutIfNamed(in);
    return __real_splice(in, inOffset, out, outOffset, count, flags);
}

namespace {

using namespace scrivel_test;
using qmh_test::uniqueKey;

TEST(ClientSegment, ReadsWhatIsThereAndFailsOnWhatIsNoLonger) {
    const std::string key = uniqueKey("segment");
    const Bytes bytes = pattern(10000, 1);
    struct Case {
        uint64_t cutTo;  // before the read; the size itself keeps it whole
        uint64_t offset;
        uint64_t count;
        long status;
        std::string line;
    };
    const Case cases[] = {
        {10000, 0, 10000, 0, ""},
        {10000, 9000, 1000, 0, ""},
        {5000, 0, 10000, EIO, "Read: Segment shrank to 5000 bytes while 10000 were read from 0"},
        {0, 0, 10000, EIO, "Read: Segment shrank to 0 bytes while 10000 were read from 0"},
        {0, 4096, 100, EIO, "Read: Segment shrank to 0 bytes while 100 were read from 4096"},
        {10000, 9000, 1001, EINVAL, "Read: Segment holds no 1001 bytes at 9000"},
    };
    qmh::testsupport::TempFolder dir;
    const std::string path = dir.file("moved.raw");
    // Read into a buffer, and moved into a file.
    for (const bool moved : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line + (moved ? " (moved)" : ""));
            handOverBytes(key, std::string(bytes.begin(), bytes.end()));
            QMH::ClientSegment segment;
            ASSERT_EQ(segment.open(key.c_str()), 0);
            EXPECT_EQ(segment.size(), 10000u);
            cut(key, c.cutTo);
            Bytes read(c.count, 0xEE);
            qmh_test::StderrCapture capture;
            if (moved) {
                ASSERT_EQ(qmh::media::createFileAnew(path.c_str()), 0);
                qmh::media::MovieFile file;
                ASSERT_EQ(file.open(path.c_str(), true), 0);
                bool fileFailed = true;
                EXPECT_EQ(segment.read(c.offset, c.count, file, 0, &fileFailed), c.status);
                EXPECT_FALSE(fileFailed);
                EXPECT_EQ(file.close(), 0);
                if (c.status == 0) {
                    read = slurp(path);
                }
            } else {
                EXPECT_EQ(segment.read(c.offset, read.data(), c.count), c.status);
            }
            const auto lines = qmh_test::diagLines(capture.text());
            if (c.line.empty()) {
                EXPECT_TRUE(lines.empty());
                ASSERT_EQ(read.size(), c.count);
                EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin() + c.offset));
            } else {
                EXPECT_EQ(lines, std::vector<std::string>{c.line});
            }
        }
    }
    remove(key);
}

enum class Kind { kRaw, kEncoded, kAudio };

struct Route {
    TakeSettings take;
    Kind kind;
    size_t bytes;  // of a frame or an audio block
};

// Hand-over k: 1 comes in a segment too small for it, 2's segment is cut while it is read,
// 3's once it was answered; the others are left alone. Kept: 0, 3, 4 and 5.
constexpr int kHandOvers = 6;

Bytes contentOf(const Route& r, int k) {
    if (r.kind == Kind::kEncoded) {
        return qmh::media::test::makePicture(r.take.width, r.take.height, 5 * k);
    }
    return pattern(r.bytes, 100u + static_cast<unsigned>(k));
}

void recordShrinking(const Route& r, uint64_t cutTo) {
    SCOPED_TRACE(std::string(r.take.codec) + (r.kind == Kind::kAudio ? " audio" : "") + " cut to " +
                 std::to_string(cutTo));
    qmh::testsupport::TempFolder dir;
    const std::string path = dir.file("take.mov");
    Bytes kept;
    int keptCount = 0;
    {
        Session s;
        ASSERT_EQ(configure(s.client, r.take, path), 0);
        const bool audio = r.kind == Kind::kAudio;
        const std::string& key = audio ? s.server.audioKey : s.server.videoKey;
        const char* word = audio ? "MapAudio" : "MapVideo";
        std::vector<std::string> expected;
        for (int k = 0; k < kHandOvers; ++k) {
            const Bytes content = contentOf(r, k);
            const std::string bytes(content.begin(), content.end());
            handOverBytes(key, k == 1 ? bytes.substr(0, bytes.size() / 2) : bytes);
            if (k == 2) {
                shrinkOnNextRead(key, cutTo);
            }
            const long answer =
                audio ? s.client.MapAudio(bytes.size()) : s.client.MapVideo(bytes.size());
            if (k == 1) {
                EXPECT_EQ(answer, EINVAL);
                expected.push_back(std::string(word) + ": " + (audio ? "Audio block" : "Frame") +
                                   " of " + std::to_string(bytes.size()) +
                                   " bytes does not fit its " + std::to_string(bytes.size() / 2) +
                                   "-byte segment");
            } else if (k == 2) {
                EXPECT_EQ(answer, EIO);
                expected.push_back("Read: Segment shrank to " + std::to_string(cutTo) +
                                   " bytes while " + std::to_string(bytes.size()) +
                                   " were read from 0");
                expected.push_back(std::string(word) + ": " +
                                   (audio ? "AudioSpool::Append" : "Read") + " returned 5");
            } else {
                EXPECT_EQ(answer, 0) << k;
                kept.insert(kept.end(), content.begin(), content.end());
                ++keptCount;
            }
            if (k == 3) {
                cut(key, cutTo);
            }
        }
        // A frame of the recording with the audio: the sound track needs a video length.
        if (audio) {
            ASSERT_EQ(s.frame(pattern(r.take.width * 2 * r.take.height, 7)), 0);
        }
        EXPECT_EQ(s.client.Stop(), 0);
        EXPECT_EQ(s.client.Exit(), 0);
        EXPECT_EQ(s.end(), 0);
        EXPECT_EQ(s.lines, expected);
    }
    const std::string out = dir.file("out.raw");
    if (r.kind == Kind::kAudio) {
        ASSERT_EQ(runTool("ffmpeg -v error -xerror -ignore_editlist 1 -i '" + path +
                          "' -map 0:a:0 -c copy -f s16le '" + out + "'")
                      .status,
                  0);
        EXPECT_TRUE(slurp(out) == kept);
        return;
    }
    EXPECT_EQ(runTool("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                      "stream=nb_read_frames -of default=nw=1:nk=1 '" +
                      path + "'")
                  .text,
              std::to_string(keptCount) + "\n");
    if (r.kind == Kind::kRaw) {
        ASSERT_EQ(runTool("ffmpeg -v error -xerror -i '" + path +
                          "' -map 0:v:0 -c copy -f rawvideo '" + out + "'")
                      .status,
                  0);
        EXPECT_TRUE(slurp(out) == kept);
    } else {
        // Every kept frame decodes; the encoders' own tests judge the pictures.
        EXPECT_EQ(runTool("ffmpeg -v error -xerror -i '" + path + "' -f null -").status, 0);
    }
}

// Something other than a plain file planted under a segment's name is refused at once: a FIFO
// with no writer would otherwise hold the server in open() (the alarm bounds that failure).
TEST(ClientSegment, RefusesWhatIsNoPlainFile) {
    const std::string key = uniqueKey("planted");
    const std::string path = "/dev/shm/" + key;
    using Plant = int (*)(const char*);
    const std::pair<const char*, Plant> plants[] = {
        {"fifo", [](const char* p) { return mkfifo(p, 0600); }},
        {"folder", [](const char* p) { return mkdir(p, 0700); }},
    };
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        remove(key);
        rmdir(path.c_str());
        ASSERT_EQ(plant(path.c_str()), 0);
        qmh_test::StderrCapture capture;
        QMH::ClientSegment segment;
        alarm(120);
        const long status = segment.open(key.c_str());
        alarm(0);
        EXPECT_NE(status, 0);
        EXPECT_NE(capture.text().find("Refusing segment " + key), std::string::npos)
            << capture.text();
        remove(key);
        rmdir(path.c_str());
    }
}

TEST(ShrunkSegments, EveryRouteLivesAnswersAndKeepsEveryIntactFrame) {
    const Route routes[] = {
        {{"2vuy", 128, 8}, Kind::kRaw, 256 * 8},
        {{"v210", 128, 8}, Kind::kRaw, 384 * 8},
        {{"r210", 128, 8}, Kind::kRaw, 512 * 8},
        {{"jpeg", 320, 240}, Kind::kEncoded, 0},
        {{"dvh6", 1920, 1080, 30000, 1001}, Kind::kEncoded, 0},
        {{"2vuy", 64, 8, 25, 1, 0x300, 2}, Kind::kAudio, 1920 * 4},
    };
    for (const Route& r : routes) {
        const size_t bytes =
            r.kind == Kind::kEncoded ? size_t(2) * r.take.width * r.take.height : r.bytes;
        for (uint64_t cutTo : {uint64_t{0}, uint64_t{bytes / 2}}) {
            recordShrinking(r, cutTo);
        }
    }
}

}  // namespace
