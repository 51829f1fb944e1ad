// The recording server's horizontal downsamplers next to their scalar reference and to
// libswscale's fast-bilinear horizontal scale of the same '2vuy' frame to the same width,
// measured in the same run. Prints frames a second and the ratios.
#include <benchmark/benchmark.h>

#include "bench/FastestReporter.h"
#include "bench/Run.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scrivel/HorizontalDownsample.h"

namespace {

using Kernel = void (*)(const void*, void*, int32_t, int32_t, int32_t);

// One downsampling job: two kernels that take the same arguments and the frame they work on. The
// kernels are not told outputWidth; it sizes the destination and sets swscale's target, so it has
// to match the ratio the kernels narrow by.
struct Case {
    const char* name;
    Kernel vector;
    Kernel reference;
    int width;
    int height;
    int outputWidth;
};
// The output widths follow from the ratios: 1920 * 2 / 3 = 1280, 1920 * 3 / 4 = 1440 and 1280 * 3
// / 4 = 960. Benchmarks keep pointers into this array, which lives as long as the program.
const Case kCases[] = {
    {"3to2_1920x1080", Horizontal_Downsample_2vuy_3_to_2_Vector,
     qmh::scrivel::horizontalDownsample3To2Reference, 1920, 1080, 1280},
    {"4to3_1920x1080", Horizontal_Downsample_2vuy_4_to_3_Vector,
     qmh::scrivel::horizontalDownsample4To3Reference, 1920, 1080, 1440},
    {"4to3_1280x720", Horizontal_Downsample_2vuy_4_to_3_Vector,
     qmh::scrivel::horizontalDownsample4To3Reference, 1280, 720, 960},
};

struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, Free>;

// Page-aligned, as the server allocates its buffers.
Buffer allocate(std::size_t bytes, unsigned seed) {
    // aligned_alloc wants a multiple of the alignment: a 1920x1080 source of 4,147,200 bytes is
    // 1012.5 pages and gets 1013, or 4,149,248 bytes.
    Buffer b(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)));
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < bytes; ++i) {
        // Filling the destination as well brings its pages into memory before timing starts. Fixed
        // seeds give the three contenders of a case identical source bytes.
        b.get()[i] = std::uint8_t(random());
    }
    return b;
}

// Shared body of the vector and reference benchmarks, so that the two differ in nothing but the
// kernel called.
void run(benchmark::State& state, const Case* c, bool vector) {
    Buffer source = allocate(std::size_t(c->width) * 2 * c->height, 1);
    Buffer destination = allocate(std::size_t(c->outputWidth) * 2 * c->height, 2);
    const Kernel k = vector ? c->vector : c->reference;
    for (auto _ : state) {
        // Rows are packed without a gap, at 2 bytes a pixel, so the source stride is twice the
        // width.
        k(source.get(), destination.get(), c->width, 2 * c->width, c->height);
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void vector(benchmark::State& state, const Case* c) {
    run(state, c, true);
}
void reference(benchmark::State& state, const Case* c) {
    run(state, c, false);
}

void swscale(benchmark::State& state, const Case* c) {
    // Source and destination heights are equal, which leaves only the horizontal scale to do, as
    // in the kernels. The context is made once, outside the timed loop.
    SwsContext* context =
        sws_getContext(c->width, c->height, AV_PIX_FMT_UYVY422, c->outputWidth, c->height,
                       AV_PIX_FMT_UYVY422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    Buffer source = allocate(std::size_t(c->width) * 2 * c->height, 1);
    Buffer destination = allocate(std::size_t(c->outputWidth) * 2 * c->height, 2);
    const std::uint8_t* src[4] = {source.get(), nullptr, nullptr, nullptr};
    std::uint8_t* dst[4] = {destination.get(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {2 * c->width, 0, 0, 0};
    // Tightly packed like the source, matching the destination's size of outputWidth * 2 bytes a
    // row.
    const int dstStrides[4] = {2 * c->outputWidth, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, src, srcStrides, 0, c->height, dst, dstStrides);
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

using Reporter = qmh::bench::FastestReporter;

}  // namespace

int main(int argc, char** argv) {
    for (const Case& c : kCases) {
        const std::string name = c.name;
        using Bench = void (*)(benchmark::State&, const Case*);
        // The suffixes are used again below to find the results, so a change here has to be made
        // there too.
        const std::pair<const char*, Bench> runs[] = {
            {"/vector", vector}, {"/reference", reference}, {"/swscale", swscale}};
        for (auto [suffix, fn] : runs) {
            qmh::bench::registerFastest(name + suffix, fn, &c);
        }
    }
    Reporter reporter;
    if (!qmh::bench::runRepeated(argc, argv, "0.1", reporter)) {
        return 1;
    }

    std::printf("\n%-16s %10s %10s %10s %9s %9s\n", "downsampler", "vector/s", "scalar/s", "sws/s",
                "vec/scal", "vec/sws");
    for (const Case& c : kCases) {
        const std::string name = c.name;
        const double v = reporter.seconds(name + "/vector");
        const double r = reporter.seconds(name + "/reference");
        const double s = reporter.seconds(name + "/swscale");
        // A result of zero or less cannot be divided by, so a case lacking any of its three times
        // gets no row.
        if (v <= 0 || r <= 0 || s <= 0) {
            continue;
        }
        // Both ratios put the vector time below, so above 1 the vector kernel is faster: 0.0005 s
        // against 0.002 s for the reference prints 2000.0, 500.0 and 4.00.
        std::printf("%-16s %10.1f %10.1f %10.1f %9.2f %9.2f\n", c.name, 1 / v, 1 / r, 1 / s, r / v,
                    s / v);
    }
    return 0;
}
