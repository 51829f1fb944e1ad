// Frames and audio blocks handed over, queued, encoded and written by the worker pool, with
// the encoder and the writers replaced by the recording stand-ins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

#include "StandIns.h"
#include "TestSupport.h"
#include "scrivel/ScrivelIPC.h"
#include "testsupport/Gate.h"
#include "testsupport/PollUntil.h"
#include "testsupport/TempFolder.h"

namespace {

using qmh::testsupport::Gate;
using qmh::testsupport::pollUntil;
using qmh::testsupport::TempFolder;
using qmh_test::diagLines;
using qmh_test::StderrCapture;
using scrivel_test::handOver;
using scrivel_test::mappingsOf;
using scrivel_test::Seam;
using namespace std::chrono_literals;

constexpr int kV210 = 0x76323130;
constexpr int kApch = 0x61706368;  // encoded: frames wait for their encoder

// A real server with its pool, queues and acknowledgements, but with segment names of its own, so
// that tests don't meet in shared memory. Its constructor resets the Seam, so a test sets onIssue
// or onWrite after creating the server, and before frames arrive.
class TestServer : public QMH::Scrivel {
public:
    TestServer() : videoKey(qmh_test::uniqueKey("video")), audioKey(qmh_test::uniqueKey("audio")) {
        // The base class is given pointers into the two key strings, so these must not be changed
        // or reassigned while the server lives.
        videoShmKey_ = videoKey.c_str();
        audioShmKey_ = audioKey.c_str();
        Seam::get().reset();
    }
    ~TestServer() override {
        // No worker may call into this object while its destructor runs.
        if (mCondInitialised) {
            StopAll();
        }
        scrivel_test::remove(videoKey);
        scrivel_test::remove(audioKey);
    }

    // The movie part stands aside: a path is taken as given and Prepare opens the recording.
    long SetFilePath(const char* path) override {
        mPath = path;
        return 0;
    }
    long Prepare() override {
        // The second argument of startRecording says whether frames go through the encoder. In
        // these tests kV210 frames are written as they come, and other codecs wait for a
        // completion.
        bool raw = mVideoCodecType == kV210;
        return startRecording(mPath, !raw);
    }

    // Starts the pool and prepares a recording of the given settings.
    void start(long long timescale, long long duration, int codec, int channels = 0,
               const std::string& path = "/tmp/x.mov") {
        // The settings come before Prepare because a recording keeps the values it started with. A
        // failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_EQ(Init(stdin, stdout), 0);
        SetVideoEnabled(true);
        SetVideoTimescale(timescale);
        SetVideoDuration(duration);
        // 'r210' lines of 256 bytes: frames of up to 4096 bytes are taken.
        SetVideoWidth(64);
        SetVideoHeight(16);
        SetVideoCodecType(codec);
        if (channels > 0) {
            SetAudioChannels(channels);
            SetAudioType(16);
        }
        SetFilePath(path.c_str());
        ASSERT_EQ(Prepare(), 0);
    }
    void setStopWait(long long limitMicros, long long roundMicros) {
        // The limit is how long the stop wait goes on without a frame being written. Tests set
        // small values so that a wait that has to fail does so in a fraction of a second.
        stopWaitLimitMicros_ = limitMicros;
        stopWaitRoundMicros_ = roundMicros;
    }
    size_t queued() {
        // Workers take packets off the list while a test looks at it, so its size is read under
        // the server's own lock.
        QMH::Core::Lock lock(this);
        return mVideoPackets.size();
    }
    long frame(uint64_t id, uint64_t size = 4096) {
        // Segment and command get the same size here. Tests of sizes that disagree call handOver
        // and MapVideo themselves.
        handOver(videoKey, id, size);
        return MapVideo(size);
    }
    using Scrivel::WaitForQueuedPackets;

    std::string videoKey;
    std::string audioKey;
    std::string mPath;
};

std::vector<uint64_t> ids(uint64_t from, uint64_t to) {
    // The range leaves out its end: ids(1000, 1120) holds 120 numbers, the last being 1119. from
    // must not exceed to, as the unsigned difference would wrap to a huge size.
    std::vector<uint64_t> ids(to - from);
    std::iota(ids.begin(), ids.end(), from);
    return ids;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Queues, FourSecondsOfFramesAreQueuedThenFramesAreRefused) {
    struct Case {
        long long timescale;
        long long duration;
        uint64_t accepted;
    };
    // Both numbers fit a queue that takes frames until it holds more than four seconds. At 25
    // frames a second, 100 frames are exactly four seconds, so one more is taken: 101. At
    // 30000/1001, 119 frames fall short of 119.88 and the 120th passes it.
    for (const Case& c : {Case{25, 1, 101}, Case{30000, 1001, 120}}) {
        TestServer server;
        server.start(c.timescale, c.duration, kApch);
        // Settings sent during a recording apply to the next one.
        server.SetVideoTimescale(c.timescale * 100);
        server.SetVideoDuration(0);
        // Frames that are never encoded stay queued.
        for (uint64_t i = 0; i < c.accepted; ++i) {
            ASSERT_EQ(server.frame(i), 0) << i;
        }
        StderrCapture capture;
        // The refusal has its own status, 7, which the client can tell from an error. The count in
        // the message and the queue's length both show that the refused frame was not added.
        EXPECT_EQ(server.frame(c.accepted), 7);
        EXPECT_EQ(
            diagLines(capture.text()),
            std::vector<std::string>{"MapVideo: Dropping frame, too many outstanding frames (" +
                                     std::to_string(c.accepted) + ")"});
        EXPECT_EQ(server.queued(), c.accepted);
    }
}

TEST(Queues, CompletionsOutOfOrderAreWrittenInQueueOrderInRunsOfFpsPlusOne) {
    TestServer server;
    Seam& seam = Seam::get();
    // Frame 15's encode call goes on after its frame is delivered, until the gate opens, and
    // then reads its source again.
    Gate gate;
    // Starts with a number no frame has, so a read that didn't take place can't pass for the right
    // one.
    std::atomic<uint64_t> readAfterGate{~0ull};
    seam.onIssue = [&](QMH::Scrivel&, QMH::DataPacket& packet) -> long {
        if (scrivel_test::sourceId(packet) == 15) {
            EXPECT_TRUE(gate.wait());
            readAfterGate = scrivel_test::sourceId(packet);
        }
        return 0;
    };
    server.start(30000, 1001, kApch);
    for (uint64_t i = 0; i < 120; ++i) {
        ASSERT_EQ(server.frame(i), 0);
    }
    // The completions below need every packet, so all 120 encode calls must have begun. Workers
    // may issue them in any order, hence the sort by frame.
    ASSERT_TRUE(seam.waitFor([&] { return seam.issued.size() == 120; }));
    std::vector<QMH::DataPacket*> packets;
    {
        std::lock_guard lock(seam.mutex);
        packets = seam.issued;
    }
    // The head completes last, so the writer finds all 120 ready at once.
    std::sort(packets.begin(), packets.end(), [](auto* a, auto* b) {
        return scrivel_test::frameId(*a) > scrivel_test::frameId(*b);
    });
    for (QMH::DataPacket* packet : packets) {
        uint64_t id = scrivel_test::frameId(*packet);
        // The encoded frame gets an id 1000 higher than its source, so the written list shows that
        // the encoder's output was written and not the source.
        EXPECT_EQ(server.EncodedFrameComplete(packet, 0,
                                              std::make_shared<scrivel_test::TestFrame>(id + 1000)),
                  0);
    }
    // The first run takes frame 15 with the others, and is written once that call is over.
    bool taken = pollUntil([&] { return server.queued() == 90; });
    bool writtenEarly = false;
    {
        std::lock_guard lock(seam.mutex);
        writtenEarly = !seam.written.empty();
    }
    // The gate opens before any ASSERT that could leave the test; otherwise a worker would be left
    // waiting at it. The two observations made while it was shut are checked afterwards.
    gate.open();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(writtenEarly);
    ASSERT_TRUE(seam.waitFor([&] { return seam.written.size() == 120; }));
    EXPECT_EQ(readAfterGate.load(), 15u);
    std::lock_guard lock(seam.mutex);
    EXPECT_EQ(seam.written, ids(1000, 1120));
    // 30000 / 1001 is 29 in whole numbers, and one more makes a run of 30.
    EXPECT_EQ(seam.runSizes, (std::vector<size_t>{30, 30, 30, 30}));
}

TEST(Queues, RawFramesAreWrittenInArrivalOrderWithoutEncoding) {
    TestServer server;
    server.start(25, 1, kV210);
    Seam& seam = Seam::get();
    for (uint64_t i = 0; i < 60; ++i) {
        ASSERT_EQ(server.frame(i), 0);
    }
    ASSERT_TRUE(seam.waitFor([&] { return seam.written.size() == 60; }));
    std::lock_guard lock(seam.mutex);
    EXPECT_EQ(seam.written, ids(0, 60));
    EXPECT_TRUE(seam.issued.empty());
    // How many frames are waiting when the writer looks depends on timing, so only the upper bound
    // is fixed: 25 + 1 frames.
    for (size_t size : seam.runSizes) {
        EXPECT_LE(size, 26u);
    }
}

TEST(Queues, AFrameWhoseEncodingFailedIsDroppedAndLaterFramesWritten) {
    TestServer server;
    Seam& seam = Seam::get();
    // Frame 3 fails in the encode call, frame 6 in its completion and then in the call; the
    // others complete inside the encode call, as an encoder session does, and the call goes on
    // using its frame for a while after the completion.
    seam.onIssue = [](QMH::Scrivel& s, QMH::DataPacket& packet) -> long {
        uint64_t id = scrivel_test::frameId(packet);
        if (id == 3) {
            return EINVAL;
        }
        s.EncodedFrameComplete(&packet, id == 6 ? 5 : 0,
                               id == 6 ? nullptr : std::make_shared<scrivel_test::TestFrame>(id));
        std::this_thread::sleep_for(1ms);
        return scrivel_test::frameId(packet) == 6 ? 5 : 0;
    };
    server.start(25, 1, kApch);
    StderrCapture capture;
    for (uint64_t i = 0; i < 10; ++i) {
        ASSERT_EQ(server.frame(i), 0);
    }
    ASSERT_TRUE(seam.waitFor([&] { return seam.written.size() == 8; }));
    // Once this returns, no frame is outstanding, so the diagnostics are complete.
    EXPECT_EQ(server.WaitForQueuedPackets(), 0);
    std::vector<std::string> lines = diagLines(capture.text());
    {
        std::lock_guard lock(seam.mutex);
        EXPECT_EQ(seam.written, (std::vector<uint64_t>{0, 1, 2, 4, 5, 7, 8, 9}));
    }
    EXPECT_TRUE(contains(lines, "RunThreadPass: IssueEncode returned 22"));
    EXPECT_TRUE(contains(lines, "EncodedFrameComplete: Compression failed with error 5"));
    // The two failed frames may be reported by one pass or by two, so the numbers are added up. A
    // total of 2 also shows that frame 6 wasn't counted twice.
    size_t dropped = 0;
    for (const std::string& line : lines) {
        unsigned n = 0;
        if (std::sscanf(line.c_str(), "RunThreadPass: Dropping %u frames that failed", &n) == 1) {
            dropped += n;
        }
    }
    EXPECT_EQ(dropped, 2u);
}

TEST(Queues, TheStopWaitGivesUpWhenNoFrameIsWrittenForItsLimitAndStillWritesTheAudio) {
    TestServer server;
    TempFolder dir("qmh-scrivel");
    // Sound needs a directory that exists, because its spool is made next to the movie. Two
    // channels of 16 bits make 4 bytes per frame, so the 8 bytes below are two frames.
    server.start(25, 1, kApch, 2, (dir.path() / "take.mov").string());
    server.setStopWait(300'000, 20'000);
    Seam& seam = Seam::get();
    for (uint64_t i = 0; i < 5; ++i) {
        ASSERT_EQ(server.frame(i), 0);
    }
    scrivel_test::handOverBytes(server.audioKey, "LLRRllrr");
    ASSERT_EQ(server.MapAudio(8), 0);
    // All five frames are with the encoder, which doesn't complete them, before the wait starts;
    // they are the 5 named in the second diagnostic.
    ASSERT_TRUE(seam.waitFor([&] { return seam.issued.size() == 5; }));
    StderrCapture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.WaitForQueuedPackets(), EIO);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(diagLines(capture.text()),
              (std::vector<std::string>{
                  "WaitForQueuedPackets: Timed out waiting for remaining frames to be written",
                  "WaitForQueuedPackets: Dropped 5 frames that were not ready"}));
    EXPECT_EQ(server.queued(), 0u);
    // Giving up on the frames has to release their shared memory as well as empty the queue.
    EXPECT_EQ(mappingsOf(server.videoKey), 0);
    std::lock_guard lock(seam.mutex);
    EXPECT_EQ(seam.audio, "LLRRllrr");
    EXPECT_TRUE(seam.written.empty());
}

TEST(Queues, TheStopWaitLimitRunsFromTheLastFrameWritten) {
    TestServer server;
    server.start(25, 1, kApch);
    const auto limit = 1500ms;
    server.setStopWait(std::chrono::microseconds(limit).count(), 20'000);
    Seam& seam = Seam::get();
    // Ten frames, one every sixth of the limit: the wait lasts one and a half limits, and
    // a gap reaches the limit only if this thread is held off for five sixths of it.
    constexpr uint64_t kFrames = 10;
    for (uint64_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(server.frame(i), 0);
    }
    ASSERT_TRUE(seam.waitFor([&] { return seam.issued.size() == kFrames; }));
    std::vector<QMH::DataPacket*> packets;
    {
        std::lock_guard lock(seam.mutex);
        packets = seam.issued;
    }
    // Frames are written in queue order, so they are completed from the head on. In reverse order
    // nothing could be written until the last completion, and the wait would run into its limit.
    std::sort(packets.begin(), packets.end(), [](auto* a, auto* b) {
        return scrivel_test::frameId(*a) < scrivel_test::frameId(*b);
    });
    // WaitForQueuedPackets blocks this thread, so the completions have to come from another one.
    std::thread encoder([&] {
        for (QMH::DataPacket* packet : packets) {
            std::this_thread::sleep_for(limit / 6);
            uint64_t id = scrivel_test::frameId(*packet);
            server.EncodedFrameComplete(packet, 0, std::make_shared<scrivel_test::TestFrame>(id));
        }
    });
    auto start = std::chrono::steady_clock::now();
    long result = server.WaitForQueuedPackets();
    auto waited = std::chrono::steady_clock::now() - start;
    encoder.join();
    EXPECT_EQ(result, 0);
    // Ten steps of 250 ms take about 2.5 s, well past the limit of 1.5 s. A limit counted from the
    // start of the wait would have returned EIO instead.
    EXPECT_GT(waited, limit);
    std::lock_guard lock(seam.mutex);
    EXPECT_EQ(seam.written, ids(0, kFrames));
}

TEST(Queues, AudioIsSpooledAtOnceAndWrittenAtTheStopWait) {
    TestServer server;
    TempFolder dir("qmh-scrivel");
    server.start(25, 1, kV210, 4, (dir.path() / "take.mov").string());
    // The spool has no name in the directory.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    std::string expected;
    for (int block = 0; block < 3; ++block) {
        // Blocks of 8, 16 and 24 bytes are one, two and three frames of 4 channels of 16 bits.
        std::string bytes(8 * (block + 1), static_cast<char>('a' + block));
        scrivel_test::handOverBytes(server.audioKey, bytes);
        ASSERT_EQ(server.MapAudio(bytes.size()), 0);
        // The block has been copied out by the time MapAudio returns, so its segment is no longer
        // mapped.
        EXPECT_EQ(mappingsOf(server.audioKey), 0);
        expected += bytes;
    }
    EXPECT_EQ(server.WaitForQueuedPackets(), 0);
    Seam& seam = Seam::get();
    std::lock_guard lock(seam.mutex);
    EXPECT_EQ(seam.audio, expected);
    // Three blocks go to the writer in a single call, joined in the order they arrived.
    EXPECT_EQ(seam.audioWrites, 1);
}

TEST(Queues, RefusedHandOversQueueNothingAndSayWhy) {
    // What lies under the key when the command comes: nothing, 64 bytes, 0 bytes, 64 bytes that
    // others may write to, or 64 bytes owned by another user.
    enum Segment { kNone, kSized, kEmpty, kOthersWrite, kOtherUser };
    struct Case {
        bool video;
        bool prepared;
        Segment segment;
        uint64_t bytes;
        long status;
        std::vector<std::string> lines;  // "<function>: " prefix omitted below for the key
    };
    // Each case passes the checks ahead of the one it aims at. 72 bytes are nine whole sound
    // frames, so just the 64-byte segment is too small. 4097 bytes would not fit the segment
    // either, but the message names the frame's limit, 64 x 16 at 256 bytes a line, so that check
    // comes first. An expected line that starts with '@' needs only to be contained.
    const std::vector<Case> cases = {
        {true, false, kSized, 64, EINVAL, {"MapVideo: No video track prepared"}},
        {false, false, kSized, 64, EINVAL, {"MapAudio: No sound track prepared"}},
        {true, true, kSized, 0, EINVAL, {"MapVideo: Refusing an empty frame"}},
        {false,
         true,
         kSized,
         0,
         EINVAL,
         {"MapAudio: Refusing 0 bytes of audio: not whole frames of 4 channels of 16 bits"}},
        {false,
         true,
         kSized,
         12,
         EINVAL,
         {"MapAudio: Refusing 12 bytes of audio: not whole frames of 4 channels of 16 bits"}},
        {true,
         true,
         kSized,
         65,
         EINVAL,
         {"MapVideo: Frame of 65 bytes does not fit its 64-byte segment"}},
        {false,
         true,
         kSized,
         72,
         EINVAL,
         {"MapAudio: Audio block of 72 bytes does not fit its 64-byte segment"}},
        // Nothing is copied of a frame larger than the recording's frames can be.
        {true,
         true,
         kSized,
         4097,
         EINVAL,
         {"MapVideo: Frame of 4097 bytes is larger than a 64 x 16 frame can be"}},
        {true, true, kNone, 64, ENOENT, {"@shm_open", "MapVideo: Map returned 2"}},
        {false, true, kNone, 64, ENOENT, {"@shm_open", "MapAudio: Map returned 2"}},
        {true,
         true,
         kEmpty,
         64,
         EINVAL,
         {"MapVideo: Frame of 64 bytes does not fit its 0-byte segment"}},
        {true, true, kOthersWrite, 64, EACCES, {"@Refusing", "MapVideo: Map returned 13"}},
        {false, true, kOtherUser, 64, EACCES, {"@Refusing", "MapAudio: Map returned 13"}},
    };
    for (const Case& c : cases) {
        TestServer server;
        TempFolder dir("qmh-scrivel");
        const std::string& key = c.video ? server.videoKey : server.audioKey;
        switch (c.segment) {
            case kNone:
                break;
            case kSized:
                handOver(key, 1, 64);
                break;
            case kEmpty:
                handOver(key, 1, 0);
                break;
            case kOthersWrite:
                handOver(key, 1, 64, 0666);
                break;
            case kOtherUser: {
                // The segment is created by a process running as another user, so that its owner
                // isn't the one the server runs as.
                int code = qmh_test::runAsNobody([&] {
                    int fd = shm_open(key.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                    return fd >= 0 && ftruncate(fd, 64) == 0 ? 0 : 1;
                });
                // Changing the user takes privileges the test may not have; the case is then
                // passed over instead of failing.
                if (code == qmh_test::kCannotDropPrivileges) {
                    continue;
                }
                ASSERT_EQ(code, 0);
                break;
            }
        }
        ASSERT_EQ(server.Init(stdin, stdout), 0);
        if (c.prepared) {
            server.SetVideoEnabled(true);
            server.SetVideoTimescale(25);
            server.SetVideoDuration(1);
            server.SetVideoWidth(64);
            server.SetVideoHeight(16);
            server.SetVideoCodecType(kV210);
            server.SetAudioChannels(4);
            server.SetAudioType(16);
            server.SetFilePath((dir.path() / "take.mov").c_str());
            ASSERT_EQ(server.Prepare(), 0);
        }
        StderrCapture capture;
        long status = c.video ? server.MapVideo(c.bytes) : server.MapAudio(c.bytes);
        std::vector<std::string> lines = diagLines(capture.text());
        std::string what = std::to_string(&c - cases.data());
        EXPECT_EQ(status, c.status) << what;
        // Stops here on a different number of lines, since the loop below indexes both lists by
        // the number received.
        ASSERT_EQ(lines.size(), c.lines.size()) << what;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (c.lines[i][0] == '@') {
                EXPECT_NE(lines[i].find(c.lines[i].substr(1)), std::string::npos) << lines[i];
            } else {
                EXPECT_EQ(lines[i], c.lines[i]) << what;
            }
        }
        EXPECT_EQ(server.queued(), 0u) << what;
        EXPECT_EQ(mappingsOf(key), 0) << what;
        // With nothing queued the stop wait succeeds at once, and with nothing spooled it doesn't
        // call the sound writer, even for a recording that has a sound track.
        EXPECT_EQ(server.WaitForQueuedPackets(), 0) << what;
        std::lock_guard lock(Seam::get().mutex);
        EXPECT_EQ(Seam::get().audioWrites, 0) << what;
    }
}

TEST(Queues, BeginDuringPassesFreesNothingAWorkerStillUses) {
    TestServer server;
    Seam& seam = Seam::get();
    Gate gate;
    std::atomic<uint64_t> readAfterGate{~0ull};
    // Frame 0's encoder holds its packet until the gate opens, then reads it.
    seam.onIssue = [&](QMH::Scrivel&, QMH::DataPacket& packet) -> long {
        if (scrivel_test::frameId(packet) == 0) {
            EXPECT_TRUE(gate.wait());
            readAfterGate = scrivel_test::frameId(packet);
        }
        return 0;
    };
    server.start(25, 1, kApch);
    // None of the three frames is completed, so Begin has to run through this limit before it
    // gives them up; 100 ms keeps that short.
    server.setStopWait(100'000, 10'000);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_EQ(server.frame(i), 0);
    }
    ASSERT_TRUE(seam.waitFor([&] { return seam.issued.size() == 3; }));
    StderrCapture capture;
    long begun = -1;
    // Begin waits for the open recording and blocks, so it runs in its own thread while this one
    // works the gate.
    std::thread main([&] { begun = server.Begin(); });
    // Begin has taken the queue: from here on only the worker's pass holds frame 0.
    while (server.queued() != 0) {
        std::this_thread::yield();
    }
    gate.open();
    main.join();
    EXPECT_EQ(begun, 0);
    // Frame 0 could still be read after Begin had dropped it from the queue: its packet stays
    // alive until the worker is done with it. Begin itself answers 0 although frames were lost,
    // and its mappings are gone when it returns.
    EXPECT_EQ(readAfterGate.load(), 0u);
    EXPECT_EQ(mappingsOf(server.videoKey), 0);
    std::vector<std::string> lines = diagLines(capture.text());
    EXPECT_TRUE(contains(lines, "WaitForQueuedPackets: Dropped 3 frames that were not ready"));
}

TEST(Queues, TearDownWhileTheWriterWritesLeavesNoMapping) {
    std::string key;
    {
        TestServer server;
        // Copied because the server and its key are gone when the mappings are counted.
        key = server.videoKey;
        // At 2 ms a frame, 50 frames need about 100 ms, so the destructor normally finds the
        // writer at work.
        Seam::get().onWrite = [](const QMH::PacketList& run) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2) * run.size());
        };
        server.start(25, 1, kV210);
        for (uint64_t i = 0; i < 50; ++i) {
            ASSERT_EQ(server.frame(i), 0);
        }
    }
    EXPECT_EQ(mappingsOf(key), 0);
    Seam& seam = Seam::get();
    std::lock_guard lock(seam.mutex);
    // How many frames were written before the end isn't fixed. What was written must be an
    // unbroken run from frame 0, without gaps or frames out of order.
    EXPECT_EQ(seam.written, ids(0, seam.written.size()));
}

TEST(Queues, FramesAtFourTimesRealTimeAreEachRefusedOrWrittenInOrderBeforeTheEnd) {
    TestServer server;
    // A writer slower than the frames arrive: the queue reaches its four seconds.
    Seam::get().onWrite = [](const QMH::PacketList& run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(6) * run.size());
    };
    int toServer[2];
    int fromServer[2];
    ASSERT_EQ(pipe(toServer), 0);
    ASSERT_EQ(pipe(fromServer), 0);
    FILE* serverIn = fdopen(toServer[0], "r");
    FILE* serverOut = fdopen(fromServer[1], "w");
    FILE* clientIn = fdopen(fromServer[0], "r");
    FILE* clientOut = fdopen(toServer[1], "w");
    StderrCapture capture;
    int status = -1;
    // The server's whole main loop runs in a thread here, joined to the client by two pipes, so
    // commands pass through the real text protocol.
    std::thread main([&] { status = QMH::Scrivel::main(server, serverIn, serverOut); });

    QMH::ScrivelClientIPC client;
    client.Init(clientIn, clientOut);
    const long long timescale = 100;
    EXPECT_EQ(client.Begin(), 0);
    EXPECT_EQ(client.SetVideoEnabled(true), 0);
    EXPECT_EQ(client.SetVideoTimescale(timescale), 0);
    EXPECT_EQ(client.SetVideoDuration(1), 0);
    EXPECT_EQ(client.SetVideoWidth(64), 0);
    EXPECT_EQ(client.SetVideoHeight(16), 0);
    EXPECT_EQ(client.SetVideoCodecType(kV210), 0);
    EXPECT_EQ(client.SetFilePath("/tmp/take.mov"), 0);
    EXPECT_EQ(client.Prepare(), 0);
    std::vector<uint64_t> accepted;
    int refused = 0;
    // 1,000,000 / 100 / 4 = 2500 microseconds between frames, against 6000 for writing one. The
    // queue therefore grows towards its limit of 401 frames while the thousand are sent.
    const auto period = std::chrono::microseconds(1'000'000 / timescale / 4);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < 1000; ++i) {
        // Each frame has a fixed time counted from the start, so a late one doesn't push back
        // those behind it.
        std::this_thread::sleep_until(start + period * i);
        handOver(server.videoKey, i, 4096);
        long answer = client.MapVideo(4096);
        if (answer == 0) {
            accepted.push_back(i);
        } else {
            ASSERT_EQ(answer, 7) << i;
            ++refused;
        }
    }
    // The plug-in goes away: what was accepted is written before the program ends.
    fclose(clientOut);
    main.join();
    std::vector<std::string> lines = diagLines(capture.text());
    fclose(clientIn);
    fclose(serverIn);
    fclose(serverOut);
    EXPECT_EQ(status, 1);
    {
        std::lock_guard lock(Seam::get().mutex);
        // Equal lists prove three things at once: each accepted frame was written, no refused one
        // was, and the order held.
        EXPECT_EQ(Seam::get().written, accepted);
    }
    int dropLines = 0;
    for (const std::string& line : lines) {
        // Only the beginning is compared, which leaves the count in brackets open. The comparison
        // adds 1 for a matching line and 0 for another.
        dropLines += line.rfind("MapVideo: Dropping frame, too many outstanding frames (", 0) == 0;
    }
    // Refusals depend on the machine's speed, so their number is recorded and checked against the
    // diagnostics, but no minimum is demanded.
    RecordProperty("refused", refused);
    EXPECT_EQ(dropLines, refused);
    EXPECT_TRUE(contains(lines, "main: Run() returned 5"));
    EXPECT_EQ(mappingsOf(server.videoKey), 0);
}

TEST(Queues, ExitAndBeginFinishTheOpenRecordingBeforeTheyAreAcknowledged) {
    for (const char* word : {"Exit", "Begin"}) {
        TestServer server;
        Seam::get().onWrite = [](const QMH::PacketList& run) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2) * run.size());
        };
        server.start(25, 1, kV210);
        for (uint64_t i = 0; i < 40; ++i) {
            ASSERT_EQ(server.frame(i), 0);
        }
        std::string line = std::string(word) + "\n";
        FILE* in = fmemopen(line.data(), line.size(), "r");
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        // The qualified call swaps the streams and nothing else. The server's own Init has already
        // run in start, and the pool and the open recording must stay as they are.
        server.SimpleEndpointIPC::Init(in, out);
        StderrCapture capture;
        // The one line, then end of input.
        server.Run();
        capture.text();
        fclose(in);
        fclose(out);
        // Exactly one acknowledgement: the end of input that follows the line isn't answered.
        EXPECT_EQ(std::string(text, size), std::string(word) + " 0\n");
        free(text);
        {
            std::lock_guard lock(Seam::get().mutex);
            EXPECT_EQ(Seam::get().written, ids(0, 40)) << word;
        }
        EXPECT_EQ(server.queued(), 0u) << word;
        EXPECT_EQ(mappingsOf(server.videoKey), 0) << word;
    }
}

}  // namespace
