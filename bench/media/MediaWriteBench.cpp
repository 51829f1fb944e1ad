// A raw 1080 'v210' recording written through the movie file layer, against a plain loop
// that writes the same bytes in the same run sizes (one pwritev per run) with the same
// cache handling, measured in the same run. Time runs to data on disk (fdatasync at the
// end), the two taking turns. While the file layer writes a whole recording, the file's
// pages in the page cache (mincore) are sampled. QMH_MEDIA_BENCH_GIB sets the size (default 8).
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

#include "bench/Run.h"
#include "media/MovieFile.h"

namespace {

constexpr std::uint64_t kFrameBytes = 5529600;  // 1920 x 1080 'v210'
constexpr int kFrames = 26;                     // distinct frame buffers, one second and one
constexpr std::uint64_t kSampleEvery = 256ull << 20;

std::uint64_t recordingBytes() {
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
            frames_.push_back(p);
        }
    }
    ~FrameBuffers() {
        for (void* p : frames_) {
            munmap(p, kFrameBytes);
        }
    }
    void* operator[](int i) const { return frames_[static_cast<std::size_t>(i % kFrames)]; }

private:
    std::vector<void*> frames_;
};

const FrameBuffers& frames() {
    static FrameBuffers frames;
    return frames;
}

std::string tempPath() {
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
std::uint64_t cachedBytes(int fd, std::uint64_t size) {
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

constexpr std::uint64_t roundUp(std::uint64_t v, std::uint64_t to) {
    return (v + to - 1) / to * to;
}

struct Result {
    double seconds = 0;  // the writes and the final fdatasync
    std::uint64_t bytes = 0;
    std::uint64_t peakCached = 0;
};

// Writes `total` bytes of frames in runs of `runFrames` with `writeRun`, sampling the
// file's cached pages between runs (outside the timed part).
template <typename WriteRun>
Result record(int fd, int runFrames, std::uint64_t total, WriteRun writeRun) {
    Result result;
    std::vector<iovec> run(static_cast<std::size_t>(runFrames));
    std::uint64_t offset = 4096;
    std::uint64_t nextSample = kSampleEvery;
    int frame = 0;
    while (offset < total) {
        for (auto& v : run) {
            v = {frames()[frame++], kFrameBytes};
        }
        std::uint64_t start = roundUp(offset, 4096);
        auto t0 = std::chrono::steady_clock::now();
        if (writeRun(start, run) != 0) {
            std::fprintf(stderr, "write failed\n");
            std::abort();
        }
        result.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        offset = start + kFrameBytes * static_cast<std::uint64_t>(runFrames);
        if (offset >= nextSample) {
            result.peakCached = std::max(result.peakCached, cachedBytes(fd, offset));
            nextSample += kSampleEvery;
        }
    }
    auto t0 = std::chrono::steady_clock::now();
    fdatasync(fd);
    result.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    result.bytes = offset - 4096;
    return result;
}

Result throughMovieFile(int runFrames, std::uint64_t total) {
    std::string path = tempPath();
    qmh::media::MovieFile file;
    if (file.open(path.c_str(), true) != 0) {
        std::abort();
    }
    Result r = record(
        file.descriptor(), runFrames, total,
        [&](std::uint64_t at, const std::vector<iovec>& run) { return file.writeRun(at, run); });
    file.close();
    unlink(path.c_str());
    return r;
}

Result throughPlainLoop(int runFrames, std::uint64_t total) {
    std::string path = tempPath();
    int fd = open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    qmh::media::WriteBehind cache;
    Result r = record(fd, runFrames, total, [&](std::uint64_t at, const std::vector<iovec>& run) {
        ssize_t want = static_cast<ssize_t>(kFrameBytes * run.size());
        ssize_t n = pwritev(fd, run.data(), static_cast<int>(run.size()), static_cast<off_t>(at));
        if (n != want) {
            return -1;
        }
        cache.written(fd, at, static_cast<std::uint64_t>(n));
        return 0;
    });
    cache.flush(fd);
    close(fd);
    unlink(path.c_str());
    return r;
}

// For comparison only: the same loop on a descriptor opened with O_DIRECT, which bypasses
// the cache but needs aligned buffers, offsets and sizes (1080 'v210' frames have them).
Result throughDirectLoop(int runFrames, std::uint64_t total) {
    std::string path = tempPath();
    int fd = open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC | O_DIRECT);
    if (fd < 0) {
        unlink(path.c_str());
        return {};
    }
    Result r = record(fd, runFrames, total, [&](std::uint64_t at, const std::vector<iovec>& run) {
        ssize_t want = static_cast<ssize_t>(kFrameBytes * run.size());
        ssize_t n = pwritev(fd, run.data(), static_cast<int>(run.size()), static_cast<off_t>(at));
        return n == want ? 0 : -1;
    });
    close(fd);
    unlink(path.c_str());
    return r;
}

// The disk is shared and its rate drifts, so the two writers take turns: four rounds of a
// quarter of the recording each, the first writer alternating; the rates compare the sums.
void BM_RateAgainstPlainLoop(benchmark::State& state) {
    const int runFrames = static_cast<int>(state.range(0));
    const std::uint64_t quarter = recordingBytes() / 4;
    for (auto _ : state) {
        Result sums[2];  // the file layer, the plain loop
        for (int round = 0; round < 4; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                int who = (round + turn) % 2;
                Result r = who == 0 ? throughMovieFile(runFrames, quarter)
                                    : throughPlainLoop(runFrames, quarter);
                sums[who].seconds += r.seconds;
                sums[who].bytes += r.bytes;
            }
        }
        const Result& ours = sums[0];
        const Result& plain = sums[1];
        state.SetIterationTime(ours.seconds);
        state.SetBytesProcessed(static_cast<std::int64_t>(ours.bytes));
        double oursRate = static_cast<double>(ours.bytes) / ours.seconds;
        double plainRate = static_cast<double>(plain.bytes) / plain.seconds;
        state.counters["ours_MBps"] = oursRate / 1e6;
        state.counters["plain_MBps"] = plainRate / 1e6;
        state.counters["rate_ratio"] = oursRate / plainRate;
    }
}

// For comparison only: the plain loop on O_DIRECT, the other way to keep the cache clear.
void BM_DirectLoop(benchmark::State& state) {
    for (auto _ : state) {
        Result r = throughDirectLoop(static_cast<int>(state.range(0)), recordingBytes() / 4);
        if (r.seconds == 0) {
            state.SkipWithError("O_DIRECT refused");
            break;
        }
        state.SetIterationTime(r.seconds);
        state.SetBytesProcessed(static_cast<std::int64_t>(r.bytes));
    }
}

// One whole recording through the file layer: the file's pages in the cache stay bounded.
void BM_CachedPages(benchmark::State& state) {
    for (auto _ : state) {
        Result r = throughMovieFile(static_cast<int>(state.range(0)), recordingBytes());
        state.SetIterationTime(r.seconds);
        state.SetBytesProcessed(static_cast<std::int64_t>(r.bytes));
        state.counters["peak_cached_MiB"] = static_cast<double>(r.peakCached) / (1 << 20);
    }
}

// One frame per run (frames arriving in real time) and a second's worth plus one (the most
// a writer pass takes at 25 frames per second).
BENCHMARK(BM_RateAgainstPlainLoop)
    ->Arg(1)
    ->Arg(26)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_DirectLoop)->Arg(1)->Arg(26)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CachedPages)->Arg(26)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            for (const auto& [name, counter] : run.counters) {
                mCounters[run.benchmark_name()][name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::map<std::string, double>> mCounters;
};

}  // namespace

int main(int argc, char** argv) {
    Collector collector;
    if (!qmh::bench::runBenchmarks(argc, argv, collector)) {
        return 1;
    }
    std::printf("\nRecording of %llu GiB of 1080 'v210' frames\n",
                static_cast<unsigned long long>(recordingBytes() >> 30));
    for (const auto& [name, counters] : collector.mCounters) {
        if (auto it = counters.find("rate_ratio"); it != counters.end()) {
            std::printf("  %s: rate of the file layer / plain loop %.2f (target at least 0.90)\n",
                        name.c_str(), it->second);
        }
        if (auto it = counters.find("peak_cached_MiB"); it != counters.end()) {
            std::printf("  %s: the file's peak cached pages %.0f MiB (bound 1024)\n", name.c_str(),
                        it->second);
        }
    }
    return 0;
}
