// Throughput of every kernel built so far, each next to two baselines measured in the same
// run: memcpy of the same number of bytes (source read plus picture written) and
// libswscale's fastest bilinear scale of a source of the same size and kind to the same
// picture size. Prints frames and bytes per second and the ratios to both baselines.
// The pixel-format conversions convert a 1920x1080 frame; BGRA to '2vuy' is set beside
// libswscale's bgra to uyvy422, 'v210' to '2vuy' beside libavcodec's v210 decoder followed by
// libswscale's yuv422p10 to uyvy422.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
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

// ---- Row conversions -------------------------------------------------------------------

constexpr int32_t kRowWidth = 1920, kRowHeight = 1080;

size_t RowSourceBytes(const KernelInfo& k) {
    return size_t(qmh::pixelformats::PackedRowBytes(k.sourceFormat, kRowWidth)) * kRowHeight;
}
size_t RowDestinationBytes(const KernelInfo& k) {
    return size_t(qmh::pixelformats::PackedRowBytes(k.destinationFormat, kRowWidth)) * kRowHeight;
}
size_t RowTrafficBytes(const KernelInfo& k) {
    return RowSourceBytes(k) + RowDestinationBytes(k);
}
bool IsRowForm(const KernelInfo& k) {
    return k.form == qmh::kernels::KernelForm::Row || k.form == qmh::kernels::KernelForm::Gamma;
}

void RowKernel(benchmark::State& state, const KernelEntry* impl) {
    const KernelInfo& k = impl->info;
    Buffer source = Allocate(RowSourceBytes(k), 1);
    Buffer destination = Allocate(RowDestinationBytes(k), 2);
    const int32_t srcRow = int32_t(RowSourceBytes(k) / kRowHeight);
    const int32_t dstRow = int32_t(RowDestinationBytes(k) / kRowHeight);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = uint8_t(255 - i);
    }
    for (auto _ : state) {
        if (impl->exported.row != nullptr) {
            impl->exported.row(source.get(), destination.get(), kRowWidth, srcRow, dstRow,
                               kRowHeight);
        } else {
            impl->exported.gamma(source.get(), destination.get(), kRowWidth, srcRow, dstRow,
                                 kRowHeight, table);
        }
        benchmark::ClobberMemory();
    }
    SetCounters(state, RowTrafficBytes(k));
}

void RowMemcpy(benchmark::State& state, const KernelInfo* k) {
    const size_t bytes = RowTrafficBytes(*k);
    Buffer from = Allocate(bytes, 3);
    Buffer to = Allocate(bytes, 4);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), bytes);
        benchmark::ClobberMemory();
    }
    SetCounters(state, bytes);
}

// libswscale's bgra to uyvy422 of a frame of the same size.
void SwscaleBgraToUyvy(benchmark::State& state, const KernelInfo* k) {
    SwsContext* context =
        sws_getContext(kRowWidth, kRowHeight, AV_PIX_FMT_BGRA, kRowWidth, kRowHeight,
                       AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    Buffer source = Allocate(RowSourceBytes(*k), 5);
    Buffer destination = Allocate(RowDestinationBytes(*k), 6);
    const uint8_t* src[4] = {source.get(), nullptr, nullptr, nullptr};
    uint8_t* dst[4] = {destination.get(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {4 * kRowWidth, 0, 0, 0};
    const int dstStrides[4] = {2 * kRowWidth, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, src, srcStrides, 0, kRowHeight, dst, dstStrides);
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    SetCounters(state, RowTrafficBytes(*k));
}

// libavcodec's v210 decoder into yuv422p10, then libswscale to uyvy422: the same frame.
void FfmpegV210ToUyvy(benchmark::State& state, const KernelInfo* k) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
    AVCodecContext* decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* context =
        sws_getContext(kRowWidth, kRowHeight, AV_PIX_FMT_YUV422P10LE, kRowWidth, kRowHeight,
                       AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    auto release = [&] {
        sws_freeContext(context);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    };
    if (decoder == nullptr || packet == nullptr || frame == nullptr || context == nullptr) {
        release();
        state.SkipWithError("no v210 decoder or scaler");
        return;
    }
    decoder->width = kRowWidth;
    decoder->height = kRowHeight;
    if (avcodec_open2(decoder, codec, nullptr) < 0 ||
        av_new_packet(packet, int(RowSourceBytes(*k))) < 0) {
        release();
        state.SkipWithError("avcodec_open2 failed");
        return;
    }
    Buffer source = Allocate(RowSourceBytes(*k), 7);
    std::memcpy(packet->data, source.get(), RowSourceBytes(*k));
    Buffer destination = Allocate(RowDestinationBytes(*k), 8);
    uint8_t* dst[4] = {destination.get(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {2 * kRowWidth, 0, 0, 0};
    for (auto _ : state) {
        if (avcodec_send_packet(decoder, packet) < 0 || avcodec_receive_frame(decoder, frame) < 0) {
            state.SkipWithError("v210 decoding failed");
            break;
        }
        sws_scale(context, frame->data, frame->linesize, 0, kRowHeight, dst, dstStrides);
        av_frame_unref(frame);
        benchmark::ClobberMemory();
    }
    release();
    SetCounters(state, RowTrafficBytes(*k));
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
    auto add = [](const std::string& name, auto function, auto argument) {
        benchmark::RegisterBenchmark(name.c_str(), function, argument)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", Fastest);
    };
    for (const KernelEntry& impl : Registry()) {
        const std::string name(impl.info.name);
        if (IsRowForm(impl.info)) {
            add(name + "/kernel", RowKernel, &impl);
            add(name + "/memcpy", RowMemcpy, &impl.info);
            if (impl.info.sourceFormat == qmhFormat8BitBGRA &&
                impl.info.destinationFormat == qmhFormat8BitYUV) {
                add(name + "/swscale", SwscaleBgraToUyvy, &impl.info);
            } else if (name == "Format_Conversion_v210_to_2vuy_Vector") {
                add(name + "/swscale", FfmpegV210ToUyvy, &impl.info);
            }
            continue;
        }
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
        if (IsRowForm(impl.info)) {
            continue;
        }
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
    std::printf("\n1920x1080 rows\n%-55s %9s %10s %9s %9s  %s\n", "kernel", "frames/s", "MB/s",
                "kern/mcpy", "sws/kern", "targets (kern/mcpy <= 2, sws/kern >= 2)");
    for (const KernelEntry& impl : Registry()) {
        if (!IsRowForm(impl.info)) {
            continue;
        }
        const std::string name(impl.info.name);
        const double kernel = reporter.Seconds(name + "/kernel");
        const double copy = reporter.Seconds(name + "/memcpy");
        const double sws = reporter.Seconds(name + "/swscale");
        if (kernel <= 0.0) {
            continue;
        }
        const double overCopy = copy > 0 ? kernel / copy : 0.0;
        const double swsOver = sws / kernel;
        const bool met = overCopy <= 2.0 && (sws <= 0.0 || swsOver >= 2.0);
        std::printf("%-55s %9.1f %10.1f %9.2f %9s  %s\n", name.c_str(), 1.0 / kernel,
                    double(RowTrafficBytes(impl.info)) / kernel / 1e6, overCopy,
                    sws > 0.0 ? std::to_string(swsOver).substr(0, 5).c_str() : "-",
                    met ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
