// A raw 1080 'v210' recording written through the movie file layer, against a plain loop
// that writes the same bytes in the same run sizes (one pwritev per run) with the same
// cache handling, measured in the same run. Time runs to data on disk (fdatasync at the
// end). While each writes, the file's pages in the page cache (mincore) are sampled; the
// peak is reported. QMH_MEDIA_BENCH_GIB sets the recording's size (default 8).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/MovieFile.h"

namespace {

constexpr std::uint64_t kFrameBytes = 5529600;  // 1920 x 1080 'v210'
constexpr int kFrames = 26;                     // distinct frame buffers, one second and one
constexpr std::uint64_t kSampleEvery = 256ull << 20;

std::uint64_t RecordingBytes() {
    const char* gib = std::getenv("QMH_MEDIA_BENCH_GIB");
    std::uint64_t n = gib ? std::strtoull(gib, nullptr, 10) : 8;
    return (n == 0 ? 1 : n) << 30;
}

// Frame buffers as the recorder gets them: page-aligned mappings with distinct contents.
class FrameBuffers {
public:
    FrameBuffers() {
        for (int i = 0; i < kFrames; ++i) {
            void* p = mmap(nullptr, kFrameBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) {
                std::abort();
            }
            auto* bytes = static_cast<std::uint32_t*>(p);
            for (std::uint64_t k = 0; k < kFrameBytes / 4; ++k) {
                bytes[k] = static_cast<std::uint32_t>(k * 2654435761u + i);
            }
            mFrames.push_back(p);
        }
    }
    ~FrameBuffers() {
        for (void* p : mFrames) {
            munmap(p, kFrameBytes);
        }
    }
    void* operator[](int i) const { return mFrames[static_cast<std::size_t>(i % kFrames)]; }

private:
    std::vector<void*> mFrames;
};

const FrameBuffers& Frames() {
    static FrameBuffers frames;
    return frames;
}

std::string TempPath() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qmh-media-bench-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        std::abort();
    }
    close(fd);
    return pattern;
}

// Pages of the file's first `size` bytes that are in the page cache, in bytes.
std::uint64_t CachedBytes(int fd, std::uint64_t size) {
    if (size == 0) {
        return 0;
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        return 0;
    }
    long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::uint64_t cached = 0;
    if (mincore(map, size, resident.data()) == 0) {
        for (unsigned char r : resident) {
            cached += r & 1;
        }
    }
    munmap(map, size);
    return cached * static_cast<std::uint64_t>(page);
}

constexpr std::uint64_t RoundUp(std::uint64_t v, std::uint64_t to) {
    return (v + to - 1) / to * to;
}

// Writes the recording in runs of `runFrames` frames with `writeRun`, timing only the writes
// and the final fdatasync; samples the cached pages between runs.
template <typename WriteRun>
void Record(benchmark::State& state, int fd, WriteRun writeRun) {
    const int runFrames = static_cast<int>(state.range(0));
    const std::uint64_t total = RecordingBytes();
    std::vector<iovec> run(static_cast<std::size_t>(runFrames));
    std::uint64_t offset = 4096;
    std::uint64_t nextSample = kSampleEvery;
    std::uint64_t peak = 0;
    double seconds = 0;
    int frame = 0;
    while (offset < total) {
        for (auto& v : run) {
            v = {Frames()[frame++], kFrameBytes};
        }
        std::uint64_t start = RoundUp(offset, 4096);
        auto t0 = std::chrono::steady_clock::now();
        if (writeRun(start, run) != 0) {
            state.SkipWithError("write failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        offset = start + kFrameBytes * static_cast<std::uint64_t>(runFrames);
        if (offset >= nextSample) {
            peak = std::max(peak, CachedBytes(fd, offset));
            nextSample += kSampleEvery;
        }
    }
    auto t0 = std::chrono::steady_clock::now();
    fdatasync(fd);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    state.SetBytesProcessed(static_cast<std::int64_t>(offset - 4096));
    state.counters["peak_cached_MiB"] = static_cast<double>(peak) / (1 << 20);
}

void BM_MovieFile(benchmark::State& state) {
    for (auto _ : state) {
        std::string path = TempPath();
        qmh::media::MovieFile file;
        if (file.Open(path.c_str(), true) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        Record(state, file.Descriptor(), [&](std::uint64_t at, const std::vector<iovec>& run) {
            return file.WriteRun(at, run);
        });
        file.Close();
        unlink(path.c_str());
    }
}

void BM_PlainLoop(benchmark::State& state) {
    for (auto _ : state) {
        std::string path = TempPath();
        int fd = open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        qmh::media::WriteBehind cache;
        Record(state, fd, [&](std::uint64_t at, const std::vector<iovec>& run) {
            ssize_t want = static_cast<ssize_t>(kFrameBytes * run.size());
            ssize_t n =
                pwritev(fd, run.data(), static_cast<int>(run.size()), static_cast<off_t>(at));
            if (n != want) {
                return -1;
            }
            cache.Written(fd, at, static_cast<std::uint64_t>(n));
            return 0;
        });
        cache.Flush(fd);
        close(fd);
        unlink(path.c_str());
    }
}

// One frame per run (frames arriving in real time) and a second's worth plus one (the most
// a writer pass takes at 25 frames per second).
BENCHMARK(BM_PlainLoop)->Arg(1)->Arg(26)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MovieFile)->Arg(1)->Arg(26)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
                auto peak = run.counters.find("peak_cached_MiB");
                if (peak != run.counters.end()) {
                    mPeaks[run.benchmark_name()] = peak->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> mTimes;
    std::map<std::string, double> mPeaks;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::printf(
        "\nRecording of %llu GiB; rate of the file layer / rate of the plain loop "
        "(target at least 0.90), and the file's peak cached pages\n",
        static_cast<unsigned long long>(RecordingBytes() >> 30));
    for (const char* arg : {"1", "26"}) {
        std::string ours = std::string("BM_MovieFile/") + arg + "/iterations:1/manual_time";
        std::string base = std::string("BM_PlainLoop/") + arg + "/iterations:1/manual_time";
        auto a = collector.mTimes.find(ours);
        auto b = collector.mTimes.find(base);
        if (a != collector.mTimes.end() && b != collector.mTimes.end() && a->second > 0) {
            std::printf(
                "  %2s frame(s) per run: rate ratio %.2f; peak cached %.0f MiB (plain loop "
                "%.0f MiB)\n",
                arg, b->second / a->second, collector.mPeaks[ours], collector.mPeaks[base]);
        }
    }
    return 0;
}
