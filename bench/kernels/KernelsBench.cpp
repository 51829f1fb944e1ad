// Throughput of every kernel built so far, each next to two baselines measured in the same
// run: memcpy of the same number of bytes (source read plus picture written) and
// libswscale's fastest bilinear scale of a source of the same size and kind to the same
// picture size. Prints frames and bytes per second and the ratios to both baselines.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/KernelTable.h"

namespace {

using qmh::kernels::KernelEntry;
using qmh::kernels::KernelInfo;
using qmh::kernels::Registry;

struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

Buffer Allocate(size_t bytes, uint32_t seed) {
    Buffer b(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes; i += 4) {
        const uint32_t v = random() & 0x3FFFFFFF;  // valid 'v210' words, any bytes otherwise
        std::memcpy(b.get() + i, &v, std::min<size_t>(4, bytes - i));
    }
    return b;
}

size_t SourceRowBytes(const KernelInfo& k) {
    return RowBytesForFormat(k.sourceFormat, uint32_t(k.sourceWidth));
}
size_t SourceBytes(const KernelInfo& k) {
    return SourceRowBytes(k) * size_t(k.sourceHeight);
}
size_t PictureBytes(const KernelInfo& k) {
    return size_t(qmh::kernels::PackedLineBytes(k)) * size_t(k.destinationHeight);
}
size_t TrafficBytes(const KernelInfo& k) {
    return SourceBytes(k) + PictureBytes(k);
}

void SetCounters(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Kernel(benchmark::State& state, const KernelEntry* impl) {
    const KernelInfo& k = impl->info;
    Buffer source = Allocate(SourceBytes(k), 1);
    Buffer destination = Allocate(k.destinationBytes, 2);
    for (auto _ : state) {
        impl->exported.frame(source.get(), destination.get(), int32_t(SourceRowBytes(k)));
        benchmark::ClobberMemory();
    }
    SetCounters(state, TrafficBytes(k));
}

void Memcpy(benchmark::State& state, const KernelInfo* k) {
    const size_t bytes = TrafficBytes(*k);
    Buffer from = Allocate(bytes, 3);
    Buffer to = Allocate(bytes, 4);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), bytes);
        benchmark::ClobberMemory();
    }
    SetCounters(state, bytes);
}

// '2vuy' and 'v210' against uyvy422, RGB32 against bgra: the same picture sizes.
void Swscale(benchmark::State& state, const KernelInfo* k) {
    const bool rgb = k->sourceFormat == qmhFormat8BitARGB;
    const AVPixelFormat format = rgb ? AV_PIX_FMT_BGRA : AV_PIX_FMT_UYVY422;
    const int bytesPerPixel = rgb ? 4 : 2;
    SwsContext* context =
        sws_getContext(k->sourceWidth, k->sourceHeight, format, k->destinationWidth,
                       k->destinationHeight, format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const int srcStride = k->sourceWidth * bytesPerPixel;
    const int dstStride = k->destinationWidth * bytesPerPixel;
    Buffer source = Allocate(size_t(srcStride) * size_t(k->sourceHeight), 5);
    Buffer destination = Allocate(size_t(dstStride) * size_t(k->destinationHeight), 6);
    const uint8_t* src[4] = {source.get(), nullptr, nullptr, nullptr};
    uint8_t* dst[4] = {destination.get(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {srcStride, 0, 0, 0};
    const int dstStrides[4] = {dstStride, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, src, srcStrides, 0, k->sourceHeight, dst, dstStrides);
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    SetCounters(state, size_t(srcStride) * size_t(k->sourceHeight) +
                           size_t(dstStride) * size_t(k->destinationHeight));
}

double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Console output as usual, and the time per iteration of every run kept for the ratios.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The fastest repetition: the least disturbed by other work on the machine.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" &&
                !run.error_occurred) {
                seconds_[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Seconds(const std::string& name) const {
        const auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const KernelEntry& impl : Registry()) {
        const std::string name(impl.info.name);
        benchmark::RegisterBenchmark((name + "/kernel").c_str(), Kernel, &impl)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark((name + "/memcpy").c_str(), Memcpy, &impl.info)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark((name + "/swscale").c_str(), Swscale, &impl.info)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", Fastest);
    }
    // Kernel and baselines alternate, each run several times; the ratios use the fastest.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string minTime = "--benchmark_min_time=0.1";
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), minTime.data(), aggregates.data()});
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-55s %9s %10s %9s %9s  %s\n", "kernel", "frames/s", "MB/s", "kern/mcpy",
                "sws/kern", "targets (sws/kern >= 2, kern/mcpy <= 4)");
    for (const KernelEntry& impl : Registry()) {
        const std::string name(impl.info.name);
        const double kernel = reporter.Seconds(name + "/kernel");
        const double copy = reporter.Seconds(name + "/memcpy");
        const double sws = reporter.Seconds(name + "/swscale");
        if (kernel <= 0.0) {
            continue;
        }
        const double overCopy = copy > 0 ? kernel / copy : 0.0;
        const double swsOver = sws / kernel;
        std::printf("%-55s %9.1f %10.1f %9.2f %9.2f  %s\n", name.c_str(), 1.0 / kernel,
                    double(TrafficBytes(impl.info)) / kernel / 1e6, overCopy, swsOver,
                    swsOver >= 2.0 && overCopy <= 4.0 ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
