// 2K frames (2048 × 1556) of each source format to 'r210', against two baselines measured
// in the same run: memcpy of the same bytes, and libswscale converting the same source to
// x2rgb10le (for 'v210', libavcodec's v210 decoder feeding libswscale). Each runs twice:
// "hot" converts one frame over and over (source and destination stay in the caches), "cold"
// goes round 8 frames and 8 destinations (hundreds of megabytes, as a stream of new frames
// would). Prints frames per second and the ratios at the end.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pixelconversion/Transform.h"
#include "pixelformats/PixelFormats.h"

namespace {

using namespace QMH::PixelConversion;

// Every buffer size, stride and scaler here derives from these two, but the table heading at the
// end spells 2048x1556 out as text and has to be changed with them.
constexpr uint32_t kWidth = 2048, kHeight = 1556;

// One source format under test. The name becomes part of the benchmark names, and main looks the
// results up by it again, so two entries must not share one.
struct Format {
    const char* name;
    uint32_t code;
    AVPixelFormat swsSource;  // AV_PIX_FMT_NONE: decode with the v210 decoder first
};

const Format kFormats[] = {
    {"2vuy", qmhFormat8BitYUV, AV_PIX_FMT_UYVY422},
    {"v210", qmhFormat10BitYUV, AV_PIX_FMT_NONE},
    {"ARGB", qmhFormat8BitARGB, AV_PIX_FMT_ARGB},
    {"BGRA", qmhFormat8BitBGRA, AV_PIX_FMT_BGRA},
};

// Memory from std::aligned_alloc has to go back through std::free; the default deleter of
// unique_ptr would call delete on it.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Free>;

Buffer allocate(std::size_t size) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // the next 64: 100 bytes become (100 + 63) / 64 * 64 = 128. Callers may rely on the slack
    // behind their size, as the fill loop in frames() does.
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return Buffer(p);
}

// The one place where a source stride is worked out. Buffer sizes, the conversion and both swscale
// paths go through it, so they agree on the layout of a row.
int32_t sourceRowBytes(uint32_t format) {
    return int32_t(rowBytesForFormat(format, kWidth));
}
constexpr int32_t kDestinationRowBytes = 4 * kWidth;
// Widened before the multiplication so that the product is formed in size_t: 8192 bytes a row
// times 1556 rows is 12,746,752 bytes.
constexpr std::size_t kDestinationBytes = std::size_t(kDestinationRowBytes) * kHeight;

constexpr int kColdFrames = 8;

// Buffers of `size` bytes, random, made once per size and kept for the whole run.
const std::vector<Buffer>& frames(std::size_t size) {
    // References into a std::map stay valid when other sizes are added later, so a benchmark can
    // hold the returned list while the map grows.
    static std::map<std::size_t, std::vector<Buffer>> frames;
    auto& list = frames[size];
    if (list.empty()) {
        // Seeded with the size, so a given size has the same contents in every run of the program.
        // Benchmarks asking for the same size share the very same buffers and must only read them.
        std::mt19937 rng{uint32_t(size)};
        for (int n = 0; n < kColdFrames; ++n) {
            list.push_back(allocate(size));
            // Writes whole 4-byte words. For a size that is no multiple of 4 the last word runs up
            // to 3 bytes past it, which still lands in the rounded-up allocation: size 10 is
            // written up to byte 12 of 64.
            for (std::size_t i = 0; i < size; i += 4) {
                const uint32_t v = rng();
                std::memcpy(list.back().get() + i, &v, 4);
            }
        }
    }
    return list;
}

std::size_t sourceBytes(uint32_t format) {
    return std::size_t(sourceRowBytes(format)) * kHeight;
}

// Destinations of a benchmark: `count` of them, touched once before timing.
std::vector<Buffer> newDestinations(int count, std::size_t size) {
    std::vector<Buffer> list;
    for (int n = 0; n < count; ++n) {
        list.push_back(allocate(size));
        // Writing to the pages makes the system back them with memory now; otherwise the first
        // pass over each destination would pay for the page faults inside the timed loop.
        std::memset(list.back().get(), 0, size);
    }
    return list;
}

void convert(uint32_t format, const void* src, int32_t srcRowBytes, void* dst) {
    convertFrameToR210(format, src, kWidth, kHeight, srcRowBytes, dst, kDestinationRowBytes);
}

// state.range(0): frames in rotation (1 hot, kColdFrames cold).
void BM_Convert(benchmark::State& state, const Format& f) {
    // Must not exceed kColdFrames, because frames() makes exactly that many sources and n indexes
    // both lists.
    const int count = int(state.range(0));
    const auto& sources = frames(sourceBytes(f.code));
    const auto destinations = newDestinations(count, kDestinationBytes);
    int n = 0;
    for (auto _ : state) {
        convert(f.code, sources[n].get(), sourceRowBytes(f.code), destinations[n].get());
        // Makes the compiler treat the written frame as observed, so the stores cannot be dropped
        // as unused.
        benchmark::ClobberMemory();
        // With a count of 1 this stays at 0, the hot case; with 8 it goes 0, 1, up to 7 and back
        // to 0, so a buffer returns only after the seven others were used.
        n = (n + 1) % count;
    }
    // kIsRate divides the iteration count by the elapsed time. One iteration is one frame, and
    // main registers with UseRealTime, so this is frames per second of wall clock.
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// memcpy of `bytes`: a source frame's, or an 'r210' frame's.
void BM_Memcpy(benchmark::State& state, std::size_t bytes) {
    const int count = int(state.range(0));
    const auto& sources = frames(bytes);
    // Source and destination have the same size here, unlike in BM_Convert, where the destination
    // is always an 'r210' frame.
    const auto destinations = newDestinations(count, bytes);
    int n = 0;
    for (auto _ : state) {
        std::memcpy(destinations[n].get(), sources[n].get(), bytes);
        benchmark::ClobberMemory();
        n = (n + 1) % count;
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

std::unique_ptr<SwsContext, SwsDeleter> scalerFrom(AVPixelFormat source) {
    SwsContext* c = sws_alloc_context();
    if (c == nullptr) {
        throw std::runtime_error("sws_alloc_context");
    }
    // Owned from here on, so that the throw below frees the context too.
    std::unique_ptr<SwsContext, SwsDeleter> owned(c);
    // The options have to be in place before sws_init_context, which builds the conversion from
    // them. Source and destination sizes are equal, so there is no resizing and SWS_POINT leaves
    // just the format conversion to measure.
    av_opt_set_int(c, "srcw", kWidth, 0);
    av_opt_set_int(c, "srch", kHeight, 0);
    av_opt_set_int(c, "dstw", kWidth, 0);
    av_opt_set_int(c, "dsth", kHeight, 0);
    av_opt_set_int(c, "src_format", source, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_X2RGB10LE, 0);
    av_opt_set_int(c, "sws_flags", SWS_POINT, 0);
    av_opt_set_int(c, "threads", 1, 0);  // one thread, as the conversion
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        throw std::runtime_error("sws_init_context");
    }
    // BT.709 video range in, full range out, as the conversion does.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    // The two flags after the coefficient tables are the source and destination ranges, 0 for
    // video and 1 for full. The last three values are neutral: brightness 0, and contrast and
    // saturation 1 << 16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(c, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    return owned;
}

struct CodecDeleter {
    // The libav free functions take the address of the pointer and set it to null; here that is
    // the deleter's own copy. The two deleters below work the same way.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void BM_Swscale(benchmark::State& state, const Format& f) {
    const int count = int(state.range(0));
    const auto& sources = frames(sourceBytes(f.code));
    const auto destinations = newDestinations(count, kDestinationBytes);
    // Packed formats use plane 0 alone; the remaining strides are zero.
    const int dstStrides[4] = {kDestinationRowBytes};
    int n = 0;

    // Formats libswscale reads itself take one call per frame. The other branch times decoding and
    // scaling together, since both are needed to get from 'v210' to RGB.
    if (f.swsSource != AV_PIX_FMT_NONE) {
        auto sws = scalerFrom(f.swsSource);
        const int strides[4] = {sourceRowBytes(f.code)};
        for (auto _ : state) {
            const uint8_t* planes[4] = {sources[n].get()};
            uint8_t* dstPlanes[4] = {destinations[n].get()};
            sws_scale(sws.get(), planes, strides, 0, kHeight, dstPlanes, dstStrides);
            benchmark::ClobberMemory();
            n = (n + 1) % count;
        }
    } else {
        // 'v210' is no pixel format of libswscale: libavcodec decodes it to planar 4:2:2.
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
        std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(codec));
        // A 'v210' packet is bare pixels without a header, so the decoder can learn the frame size
        // only from the context, and before it is opened.
        decoder->width = kWidth;
        decoder->height = kHeight;
        // One thread keeps the comparison with the conversion even, and avoids the delay of frame
        // threading: the loop below expects a frame back right after each packet.
        decoder->thread_count = 1;
        if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
            state.SkipWithError("v210 decoder did not open");
            return;
        }
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        const int size = sourceRowBytes(f.code) * int(kHeight);
        // The decoder reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet.
        std::vector<std::vector<uint8_t>> data;
        for (int i = 0; i < count; ++i) {
            // The padding is zeroed and the copies are made before timing. The packet merely
            // points into these vectors, so they have to live as long as the loop.
            data.emplace_back(std::size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            std::memcpy(data.back().data(), sources[i].get(), std::size_t(size));
        }
        std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
        auto sws = scalerFrom(AV_PIX_FMT_YUV422P10LE);
        for (auto _ : state) {
            packet->data = data[n].data();
            packet->size = size;
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0 ||
                avcodec_receive_frame(decoder.get(), frame.get()) < 0) {
                state.SkipWithError("v210 decoding failed");
                return;
            }
            uint8_t* dstPlanes[4] = {destinations[n].get()};
            sws_scale(sws.get(), frame->data, frame->linesize, 0, kHeight, dstPlanes, dstStrides);
            // Drops the reference to the decoded picture so that its buffer can be used again for
            // the next frame.
            av_frame_unref(frame.get());
            benchmark::ClobberMemory();
            n = (n + 1) % count;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Keeps each run's time per frame for the ratio table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as mean or median are left out, as are failed runs. With repetitions
            // under one name, the last one reported stays.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The adjusted time is per iteration in the run's own unit, and the multiplier is
                // units per second: 5 ms becomes 5 / 1000 = 0.005 s.
                seconds_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Looks up by prefix because the library appends parts such as "/real_time" to the registered
    // name. Returns 0 when nothing matches, which main takes as "did not run".
    double seconds(const std::string& prefix) const {
        for (const auto& [name, s] : seconds_) {
            if (name.rfind(prefix, 0) == 0) {
                return s;
            }
        }
        return 0;
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);  // libswscale's notes on its own choices are no results
    // The two Arg calls make a hot and a cold run out of every registration; the argument value
    // reaches the function as state.range(0) and the name as "/1" or "/8".
    const auto add = [](const std::string& name, auto function, auto argument) {
        benchmark::RegisterBenchmark(name.c_str(), function, argument)
            ->Arg(1)
            ->Arg(kColdFrames)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (const Format& f : kFormats) {
        const std::string n = f.name;
        add("convert/" + n, BM_Convert, f);
        add("memcpy_source/" + n, BM_Memcpy, sourceBytes(f.code));
        add("swscale/" + n, BM_Swscale, f);
    }
    add("memcpy_r210_frame", BM_Memcpy, kDestinationBytes);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    for (const int frames : {1, kColdFrames}) {
        char arg[16];
        // The closing slash ends the argument, so that "/1/" could not match a run with argument
        // 16.
        std::snprintf(arg, sizeof arg, "/%d/", frames);
        const double memcpyFrame = collector.seconds(std::string("memcpy_r210_frame") + arg);
        std::printf(
            "\n2048x1556 to 'r210', %s (%d frame%s in rotation): frames per second; ratios are "
            "time of ours / time of the baseline\n",
            frames == 1 ? "hot" : "cold", frames, frames == 1 ? "" : "s");
        std::printf("%-5s %8s %15s %13s %8s %17s %17s %13s\n", "from", "ours", "memcpy(source)",
                    "memcpy(r210)", "swscale", "ours/memcpy(src)", "ours/memcpy(r210)",
                    "swscale/ours");
        for (const Format& f : kFormats) {
            const std::string n = f.name;
            const double ours = collector.seconds("convert/" + n + arg);
            const double copy = collector.seconds("memcpy_source/" + n + arg);
            const double sws = collector.seconds("swscale/" + n + arg);
            // A missing run shows as 0 seconds and would otherwise be divided by. Filtering out
            // any one of the four leaves out the whole row.
            if (ours <= 0 || copy <= 0 || memcpyFrame <= 0 || sws <= 0) {
                continue;  // filtered out
            }
            // The first two ratios grow as the conversion gets slower, the last as it gets faster.
            // With 0.002 s for ours and 0.010 s for swscale, the row shows 500.0 and 100.0 frames
            // per second and 5.00 at the end.
            std::printf("%-5s %8.1f %15.1f %13.1f %8.1f %17.2f %17.2f %13.2f\n", f.name, 1 / ours,
                        1 / copy, 1 / memcpyFrame, 1 / sws, ours / copy, ours / memcpyFrame,
                        sws / ours);
        }
    }
    benchmark::Shutdown();
    return 0;
}
