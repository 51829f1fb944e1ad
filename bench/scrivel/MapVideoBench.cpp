// The hand-over of one 1920 x 1080 'v210' frame: "MapVideo" sent over a pipe, the frame
// copied out of its segment and queued, the acknowledgement read back; next to what it cannot
// do without in the same run: a bare line round trip over a pipe pair plus the segment's read
// into a buffer whose pages are in place. And what that read costs against a plain memcpy of
// the frame out of a mapping of the segment into the same buffer: the price of a copy that a
// client shrinking its segment cannot turn into a fault; and the same read into fresh pages,
// what the server's kept frame buffers spare it. The writer here drops each frame at once, so
// only the hand-over is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scrivel/ClientSegment.h"
#include "scrivel/Scrivel.h"

namespace {

constexpr unsigned long long kFrameBytes = 5529600;  // 1920 x 1080 'v210'
const std::string kKey = "qmh-scrivel-bench-" + std::to_string(getpid());

struct PipePair {
    PipePair() {
        int a[2];
        int b[2];
        if (pipe(a) != 0 || pipe(b) != 0) {
            std::abort();
        }
        serverIn = fdopen(a[0], "r");
        clientOut = fdopen(a[1], "w");
        clientIn = fdopen(b[0], "r");
        serverOut = fdopen(b[1], "w");
    }
    ~PipePair() {
        for (FILE* f : {serverIn, serverOut, clientIn, clientOut}) {
            if (f != nullptr) {
                std::fclose(f);
            }
        }
    }
    FILE* serverIn;
    FILE* serverOut;
    FILE* clientIn;
    FILE* clientOut;
};

class BenchServer : public QMH::Scrivel {
public:
    BenchServer() {
        videoShmKey_ = kKey.c_str();
        audioShmKey_ = kKey.c_str();
    }
    ~BenchServer() override {
        if (mCondInitialised) {
            StopAll();
        }
    }
    long SetFilePath(const char*) override { return 0; }
    long Prepare() override { return startRecording("/tmp/bench.mov", false); }
    // No movie to finish: the queue is drained and dropped.
    long Stop() override {
        WaitForQueuedPackets();
        return Clean();
    }
};

void BM_MapVideoRoundTrip(benchmark::State& state) {
    PipePair pipes;
    BenchServer server;
    if (server.Init(pipes.serverIn, pipes.serverOut) != 0) {
        std::abort();
    }
    std::thread serving([&] { server.Run(); });
    QMH::ScrivelClientIPC client;
    client.Init(pipes.clientIn, pipes.clientOut);
    client.Begin();
    client.SetVideoEnabled(true);
    // Frames arrive far faster than real time here: a time scale that no queue reaches four
    // seconds of.
    client.SetVideoTimescale(2147483647);
    client.SetVideoDuration(1);
    client.SetVideoWidth(1920);
    client.SetVideoHeight(1080);
    client.SetVideoCodecType(0x76323130);
    client.SetFilePath("/tmp/bench.mov");
    if (client.Prepare() != 0) {
        std::abort();
    }
    for (auto _ : state) {
        if (client.MapVideo(kFrameBytes) != 0) {
            state.SkipWithError("MapVideo refused");
            break;
        }
    }
    client.Exit();
    serving.join();
}

void BM_PipeRoundTrip(benchmark::State& state) {
    PipePair pipes;
    std::thread echo([&] {
        char line[256];
        while (std::fgets(line, sizeof line, pipes.serverIn) != nullptr) {
            std::fputs("MapVideo 0\n", pipes.serverOut);
            std::fflush(pipes.serverOut);
        }
    });
    char reply[256];
    for (auto _ : state) {
        std::fputs("MapVideo 5529600\n", pipes.clientOut);
        std::fflush(pipes.clientOut);
        if (std::fgets(reply, sizeof reply, pipes.clientIn) == nullptr) {
            std::abort();
        }
    }
    std::fclose(pipes.clientOut);
    pipes.clientOut = nullptr;
    echo.join();
}

// The destination of both copies, its pages in place before either is timed.
QMH::FrameBuffer destination() {
    QMH::FrameBuffer frame = QMH::allocateFrame(kFrameBytes);
    if (!frame) {
        std::abort();
    }
    std::memset(frame.get(), 1, kFrameBytes);
    return frame;
}

void BM_SegmentRead(benchmark::State& state) {
    QMH::FrameBuffer frame = destination();
    for (auto _ : state) {
        QMH::ClientSegment segment;
        if (segment.open(kKey.c_str()) != 0 || segment.read(0, frame.get(), kFrameBytes) != 0) {
            std::abort();
        }
        benchmark::ClobberMemory();
    }
}

// The same read into fresh pages each time, as a frame buffer that is not kept has them.
void BM_SegmentReadFresh(benchmark::State& state) {
    for (auto _ : state) {
        QMH::FrameBuffer frame = QMH::allocateFrame(kFrameBytes);
        QMH::ClientSegment segment;
        if (!frame || segment.open(kKey.c_str()) != 0 ||
            segment.read(0, frame.get(), kFrameBytes) != 0) {
            std::abort();
        }
        benchmark::ClobberMemory();
    }
}

void BM_MappedMemcpy(benchmark::State& state) {
    QMH::FrameBuffer frame = destination();
    int fd = shm_open(kKey.c_str(), O_RDONLY, 0);
    void* address = fd < 0
                        ? MAP_FAILED
                        : mmap(nullptr, kFrameBytes, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) {
        std::abort();
    }
    close(fd);
    for (auto _ : state) {
        std::memcpy(frame.get(), address, kFrameBytes);
        benchmark::ClobberMemory();
    }
    munmap(address, kFrameBytes);
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                // The least of the rounds: the run least disturbed by the machine.
                std::string name = run.run_name.function_name;
                double& best = mTimes[name.substr(0, name.find('#'))];
                double time = run.GetAdjustedRealTime();
                best = best == 0 ? time : std::min(best, time);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> mTimes;
};

}  // namespace

// The frame writer drops what it is given; no encoder is asked for.
namespace QMH {
long Scrivel::IssueEncode(DataPacket*) {
    return ENOSYS;
}
long Scrivel::WriteVideoPackets(PacketList& run) {
    run.clear();
    return 0;
}
long Scrivel::WriteAudioPackets(PacketList& blocks) {
    blocks.clear();
    return 0;
}
long Scrivel::moveVideoFrame(const ClientSegment&, uint64_t, bool* moved) {
    *moved = false;
    return 0;
}
}  // namespace QMH

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    int fd = shm_open(kKey.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kFrameBytes)) != 0) {
        std::perror("segment");
        return 1;
    }
    // Pages of its own, as a client's frame has: a hole would read as the zero page.
    std::vector<char> picture(kFrameBytes, 0x5a);
    if (pwrite(fd, picture.data(), kFrameBytes, 0) != static_cast<ssize_t>(kFrameBytes)) {
        std::perror("segment");
        return 1;
    }
    close(fd);
    // The five take turns, round after round, so that a busy moment of the machine falls
    // on all of them alike.
    for (int round = 0; round < 5; ++round) {
        const std::string suffix = "#" + std::to_string(round);
        using Function = void (*)(benchmark::State&);
        const std::pair<const char*, Function> kinds[] = {
            {"BM_MapVideoRoundTrip", BM_MapVideoRoundTrip},
            {"BM_PipeRoundTrip", BM_PipeRoundTrip},
            {"BM_SegmentRead", BM_SegmentRead},
            {"BM_SegmentReadFresh", BM_SegmentReadFresh},
            {"BM_MappedMemcpy", BM_MappedMemcpy},
        };
        for (const auto& [name, function] : kinds) {
            benchmark::RegisterBenchmark((name + suffix).c_str(), function)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    shm_unlink(kKey.c_str());
    auto time = [&](const char* name) {
        auto it = collector.mTimes.find(name);
        return it == collector.mTimes.end() ? 0.0 : it->second;
    };
    double read = time("BM_SegmentRead");
    double copy = time("BM_MappedMemcpy");
    if (read > 0 && copy > 0) {
        std::printf("\nSegment read / memcpy of the same frame from a mapping: %.2f\n",
                    read / copy);
    }
    double fresh = time("BM_SegmentReadFresh");
    if (read > 0 && fresh > 0) {
        std::printf("Segment read into fresh pages / into pages in place (kept buffers): %.2f\n",
                    fresh / read);
    }
    double handOver = time("BM_MapVideoRoundTrip");
    double bare = time("BM_PipeRoundTrip") + read;
    if (handOver > 0 && bare > 0) {
        double ratio = handOver / bare;
        std::printf(
            "MapVideo round trip / (pipe round trip + segment read): %.2f (at most 1.5: %s)\n",
            ratio, ratio <= 1.5 ? "met" : "NOT met");
    }
    return 0;
}
