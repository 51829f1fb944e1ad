// DrawFrameNow into the virtual card (which checks each record but does not read the picture)
// for the main conversion paths, each with the default allocator (malloc and free) and with a
// pool that hands the same buffers out again, next to the bare kernels of the path run into a
// buffer made once. Prints frames per second as a multiple of the output's real time, the
// ratio to the bare kernels and the page faults per frame; the target is 30x real time on one
// core for every path.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/FastestReporter.h"
#include "bench/Run.h"
#include "hardware/HardwareUserlandAccess.h"
#include "hardware/PellorinInstance.h"
#include "hardware/SignalSettings.h"
#include "kernels/Kernels.h"
#include "output/FrameOutput.h"
#include "pellorin-sim/PellorinSim.h"
#include "pixelconversion/Transform.h"
#include "pixelformats/PixelFormats.h"

namespace {

// Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr would
// call delete on it.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Free>;

// Rounds the size up to a multiple of the 64-byte alignment, as aligned_alloc may require: 100
// becomes 128, while 549120 stays as it is. The caller owns the result, and a null return becomes
// an exception, so callers need no check.
Buffer allocate(size_t size) {
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return Buffer(p);
}

// The fixed seed gives the same bytes on every run, so timings compare like with like. Filling the
// buffer also touches its pages before any timing starts.
Buffer randomFrame(size_t size, unsigned seed) {
    Buffer b = allocate(size);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; ++i) {
        b.get()[i] = uint8_t(rng());
    }
    return b;
}

// Buffers of a size handed out again once released: what a caller that keeps its frame memory
// does.
class Pool {
public:
    // The output takes plain function pointers and one long, so the pool's address travels as that
    // long and is cast back here. This needs a long as wide as a pointer. The one-argument
    // overloads below do the work.
    static void* get(int size, long refCon) { return reinterpret_cast<Pool*>(refCon)->get(size); }
    static void put(void* buffer, long refCon) { reinterpret_cast<Pool*>(refCon)->put(buffer); }
    long refCon() { return long(reinterpret_cast<intptr_t>(this)); }

private:
    struct Slot {
        Buffer buffer;
        int size;
        bool inUse;
    };
    // Takes the first free slot that is large enough and adds a slot only when there is none. With
    // one free slot of 1000 bytes, a request for 800 reuses it and a request for 1200 adds a
    // second. The slot keeps its own size, so it can serve 1000 again later.
    void* get(int size) {
        for (Slot& s : slots_) {
            if (!s.inUse && s.size >= size) {
                s.inUse = true;
                return s.buffer.get();
            }
        }
        // Growing the vector may move the slots, but not the memory they own, so pointers already
        // handed out stay valid.
        slots_.push_back({allocate(size_t(size)), size, true});
        return slots_.back().buffer.get();
    }
    // Only marks the slot free. The memory stays allocated until the pool is destroyed, so its
    // pages can be used again without new faults. A pointer the pool does not know is ignored.
    void put(void* buffer) {
        for (Slot& s : slots_) {
            if (s.buffer.get() == buffer) {
                s.inUse = false;
            }
        }
    }
    std::vector<Slot> slots_;
};

// The kernels of a path on a source frame, into a destination and a scratch buffer of the
// path's sizes.
using BareKernels =
    std::function<void(const uint8_t* source, int32_t rowBytes, uint8_t* out, uint8_t* scratch)>;

struct Path {
    const char* name;
    // The setting goes to SetVideoOutputDownconversionMode, the mode to VideoOutputOn, and the two
    // flag words to the virtual card's configuration.
    uint32_t setting, mode, cardFlags, cardFlags2;
    uint32_t format, width, height;
    double realTime;  // output pictures a second
    // Used only by the bare kernels; DrawFrameNow gets its memory from the allocator under test. A
    // size must cover all that the kernels write, and some entries leave room beyond the picture,
    // such as 2560 * 721 for 720 rows of 2560 bytes.
    size_t outBytes, scratchBytes;
    BareKernels kernels;  // null: nothing to convert
};

const Path kPaths[] = {
    {"1080-2vuy-to-NTSC-letterbox", 1, 12, 0x302, 0, qmhFormat8BitYUV, 1920, 1080, 29.97, 549120, 0,
     [](const uint8_t* s, int32_t rb, uint8_t* o, uint8_t*) {
         Downconvert_1920x1080_2vuy_to_NTSC_Letterbox_Vector(s, o, rb);
     }},
    {"1080-v210-to-PAL-anamorphic", 2, 11, 0x302, 0, qmhFormat10BitYUV, 1920, 1080, 25.0, 1134720,
     0,
     [](const uint8_t* s, int32_t rb, uint8_t* o, uint8_t*) {
         Downconvert_1920x1080_v210_to_PAL_Anamorphic_Vector(s, o, rb);
     }},
    {"720p-to-1080i", 3, 18, 0x302, 0, qmhFormat8BitYUV, 1280, 720, 29.97, 3840 * 1080 + 30720, 0,
     [](const uint8_t* s, int32_t rb, uint8_t* o, uint8_t*) {
         // The two calls, with 0 and then 1 as last argument, together count as one output
         // picture, so the measured time covers both.
         Crossconvert_1280x720_2vuy_to_1080i_Vector(s, o, rb, 0);
         Crossconvert_1280x720_2vuy_to_1080i_Vector(s, o, rb, 1);
     }},
    {"720p-RGB-without-RGB-to-PAL-letterbox", 1, 17, 0x302, 0x8000, qmhFormat8BitBGRA, 1280, 720,
     25.0, 1440 * 432 + 30720, 2560 * 721,
     [](const uint8_t* s, int32_t rb, uint8_t* o, uint8_t* t) {
         // The picture first becomes 2vuy in the scratch buffer, at 2560 bytes a row (1280 pixels
         // of 2 bytes). Both downconversion calls then read it from there, so 2560 must match in
         // all three.
         Format_Conversion_BGRA_to_SD_2vuy_Vector(s, t, 1280, rb, 2560, 720);
         Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector(t, o, 2560, 0);
         Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector(t, o, 2560, 1);
     }},
    {"2048x1556-to-r210", 0, 20, 0x302, 0, qmhFormat8BitYUV, 2048, 1556, 24000.0 / 1001,
     8192 * 1556, 0,
     [](const uint8_t* s, int32_t rb, uint8_t* o, uint8_t*) {
         QMH::PixelConversion::convertFrameToR210(qmhFormat8BitYUV, s, 2048, 1556, rb, o, 8192);
     }},
    {"2048x1556-v210-to-r210", 0, 20, 0x302, 0, qmhFormat10BitYUV, 2048, 1556, 24000.0 / 1001,
     8192 * 1556, 0,
     [](const uint8_t* s, int32_t rb, uint8_t* o, uint8_t*) {
         QMH::PixelConversion::convertFrameToR210(qmhFormat10BitYUV, s, 2048, 1556, rb, o, 8192);
     }},
    {"1080-ARGB-without-RGB-above-SD", 0, 12, 0x30a, 0, qmhFormat8BitARGB, 1920, 1080, 29.97,
     3840 * 1080 + 16, 0,
     [](const uint8_t* s, int32_t rb, uint8_t* o, uint8_t*) {
         Format_Conversion_ARGB_to_HD_2vuy_Vector(s, o, 1920, rb, 3840, 1080);
     }},
    {"pass-through", 0, 12, 0x302, 0, qmhFormat8BitYUV, 1920, 1080, 29.97, 0, 0, nullptr},
};

// The count runs for the whole process since its start, so only the difference between two calls
// means anything.
long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Filled by draw and read by main under the path's name plus "/default" or "/pooled"; both places
// must build the same key. A later repetition overwrites an earlier one.
std::map<std::string, double> gFaultsPerFrame;

void draw(benchmark::State& state, const Path* path, bool pooled) {
    qmh::pellorinsim::CardConfig config;
    // Adds bits 20 to 22 to the SD and HD modes; the 2048x1556 paths ask for mode 20.
    config.supportedDisplayModes = qmh::pellorinsim::kSDAndHDModes | (uint64_t(7) << 20);
    config.hardwareFlags = path->cardFlags;
    config.hardwareFlags2 = path->cardFlags2;
    config.metadataOnly = true;
    const auto card = qmh::pellorinsim::publishCard(config);
    PellorinInstanceRec* instance = nullptr;
    if (!card || !ConnectToDriverCore(&instance, nullptr)) {
        state.SkipWithError("no virtual card");
        return;
    }
    // Declared at function level so that it outlives VideoOutputOff and the closing of the
    // connection, since the output may hold its buffers until then.
    Pool pool;
    SetVideoOutputDownconversionMode(instance, path->setting);
    const IOReturn on =
        pooled
            ? VideoOutputOn(instance, path->mode, 0, Pool::get, Pool::put, pool.refCon(), nullptr)
            : VideoOutputOn(instance, path->mode, 0, nullptr, nullptr, 0, nullptr);
    const uint32_t rowBytes = uint32_t(rowBytesForFormat(path->format, path->width));
    const Buffer source = randomFrame(size_t(rowBytes) * path->height, 1);
    QuillmarshOutputFrameParamRec frame{};
    frame.frameBuffer = uint64_t(reinterpret_cast<uintptr_t>(source.get()));
    frame.activeRowBytes = rowBytes;
    frame.rowBytes = rowBytes;
    frame.width = path->width;
    frame.height = path->height;
    frame.pixelFormat = path->format;
    // This first draw is not timed. It shows that the path runs, and it takes one-time costs such
    // as the pool's first allocation out of the fault count that starts below. It is skipped when
    // the output did not turn on.
    if (on != kIOReturnSuccess ||
        DrawFrameNow(instance, &frame, nullptr, nullptr, nullptr) != kIOReturnSuccess) {
        state.SkipWithError("the path does not run");
    } else {
        const long faults = minorFaults();
        for (auto _ : state) {
            if (DrawFrameNow(instance, &frame, nullptr, nullptr, nullptr) != kIOReturnSuccess) {
                state.SkipWithError("DrawFrameNow failed");
                break;
            }
        }
        // Averages over the timed draws: 500 faults in 100 iterations give 5.0. The lower bound of
        // 1 avoids a division by zero.
        gFaultsPerFrame[std::string(path->name) + (pooled ? "/pooled" : "/default")] =
            double(minorFaults() - faults) / double(std::max<int64_t>(1, state.iterations()));
        VideoOutputOff(instance);
    }
    CloseDriverConnectionCore(instance);
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void kernels(benchmark::State& state, const Path* path) {
    const uint32_t rowBytes = uint32_t(rowBytesForFormat(path->format, path->width));
    const Buffer source = randomFrame(size_t(rowBytes) * path->height, 1);
    const Buffer out = allocate(path->outBytes);
    // Paths without a scratch buffer give 0, and aligned_alloc may return null for that, which
    // allocate would turn into an exception.
    const Buffer scratch = allocate(std::max<size_t>(path->scratchBytes, 64));
    for (auto _ : state) {
        path->kernels(source.get(), int32_t(rowBytes), out.get(), scratch.get());
        // Makes the compiler treat the written memory as read, so it cannot drop the kernels'
        // stores as unused.
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

using Reporter = qmh::bench::FastestReporter;

}  // namespace

int main(int argc, char** argv) {
    using qmh::bench::registerFastest;
    for (const Path& p : kPaths) {
        const std::string name = p.name;
        // The benchmarks run only after this loop, so they keep the entry's address; that works
        // because kPaths has static lifetime.
        registerFastest(name + "/default", draw, &p, false);
        registerFastest(name + "/pooled", draw, &p, true);
        // The pass-through entry has no kernels, and calling an empty std::function would throw.
        if (p.kernels) {
            registerFastest(name + "/kernels", kernels, &p);
        }
    }
    Reporter reporter;
    if (!qmh::bench::runRepeated(argc, argv, "0.2", reporter)) {
        return 1;
    }

    std::printf(
        "\nDrawFrameNow into the virtual card (pictures not read), one core; x real time "
        "= frames a second / the output's; /kernels = time of the path / time of its "
        "bare kernels; target: every path at least 30x real time\n");
    std::printf("%-40s %-8s %9s %8s %9s %12s %s\n", "path", "alloc", "frames/s", "x real",
                "/kernels", "faults/frame", "target");
    for (const Path& p : kPaths) {
        const std::string name = p.name;
        // Zero stands for no kernel time. The ratio then prints as "-" and the path gets no
        // kernels line.
        const double kernels = p.kernels ? reporter.seconds(name + "/kernels") : 0.0;
        for (const char* alloc : {"default", "pooled"}) {
            const double seconds = reporter.seconds(name + "/" + alloc);
            if (seconds <= 0.0) {
                continue;  // filtered out or failed
            }
            const double faults = gFaultsPerFrame[name + "/" + alloc];  // last repetition
            // For a 25 pictures a second output, 0.001 s a frame is 1000 frames a second, or 40
            // times real time, which meets the target; 0.002 s gives 20 and does not.
            const double multiple = 1.0 / seconds / p.realTime;
            char ratio[16] = "-";
            if (kernels > 0.0) {
                // A ratio of 1.20 means that DrawFrameNow takes a fifth longer than its conversion
                // alone.
                std::snprintf(ratio, sizeof ratio, "%.2f", seconds / kernels);
            }
            std::printf("%-40s %-8s %9.1f %8.1f %9s %12.1f %s\n", p.name, alloc, 1.0 / seconds,
                        multiple, ratio, faults, multiple >= 30.0 ? "met" : "NOT met");
        }
        if (kernels > 0.0) {
            std::printf("%-40s %-8s %9.1f %8.1f\n", p.name, "kernels", 1.0 / kernels,
                        1.0 / kernels / p.realTime);
        }
    }
    return 0;
}
