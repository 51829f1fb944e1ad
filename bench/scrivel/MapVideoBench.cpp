// The hand-over of one 1920 x 1080 'v210' frame: "MapVideo" sent over a pipe, the segment
// mapped and queued, the acknowledgement read back; next to what it cannot do without in the
// same run: a bare line round trip over a pipe pair plus a bare map and unmap of the segment.
// The writer here drops each frame at once, so only the hand-over is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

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
        mVideoShmKey = kKey.c_str();
        mAudioShmKey = kKey.c_str();
    }
    ~BenchServer() override {
        if (mCondInitialised) {
            StopAll();
        }
    }
    long SetFilePath(const char*) override { return 0; }
    long Prepare() override { return StartRecording("/tmp/bench.mov", false); }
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

void BM_MapUnmap(benchmark::State& state) {
    for (auto _ : state) {
        int fd = shm_open(kKey.c_str(), O_RDONLY, 0);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0) {
            std::abort();
        }
        void* address =
            mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (address == MAP_FAILED) {
            std::abort();
        }
        benchmark::DoNotOptimize(address);
        munmap(address, static_cast<size_t>(status.st_size));
    }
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
    close(fd);
    // The three take turns, round after round, so that a busy moment of the machine falls
    // on all of them alike.
    for (int round = 0; round < 5; ++round) {
        const std::string suffix = "#" + std::to_string(round);
        using Function = void (*)(benchmark::State&);
        const std::pair<const char*, Function> kinds[] = {
            {"BM_MapVideoRoundTrip", BM_MapVideoRoundTrip},
            {"BM_PipeRoundTrip", BM_PipeRoundTrip},
            {"BM_MapUnmap", BM_MapUnmap},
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
    double handOver = time("BM_MapVideoRoundTrip");
    double bare = time("BM_PipeRoundTrip") + time("BM_MapUnmap");
    if (handOver > 0 && bare > 0) {
        double ratio = handOver / bare;
        std::printf(
            "\nMapVideo round trip / (pipe round trip + map and unmap): %.2f (at most 1.5: %s)\n",
            ratio, ratio <= 1.5 ? "met" : "NOT met");
    }
    return 0;
}
