// Compressed recordings through the server with 1 to 8 workers: the server makes one worker
// per processor it may run on, so each count runs the whole recording on that many
// processors (the benchmark's own thread limited to them before the server starts). Frames
// a second from the first frame handed over to Stop's answer, next to that many times the
// one-worker rate of the same run; the counts take turns, round after round, and each keeps
// its best round, with the processor time a frame took in that round (the same at every
// count when nothing is serialised but the machine is busy). Also the DVCPRO HD route,
// narrowing and converting on the workers. Beside each count, the same number of threads
// encoding the same frames on their own (no server) on the same processors in the same
// round: on a busy machine the server's rate over theirs tells whether it holds the workers
// back.
//
// QMH_BENCH_FRAMES (default 120): frames a recording.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchRecording.h"
#include "EncodeSupport.h"
#include "core/Printer.h"
#include "media/ImageCompression.h"
#include "media/Movies.h"
#include "pixwright/Pixwright.h"
#include "scrivel/HorizontalDownsample.h"

namespace {

using qmh::media::Fcc;

const std::string kKey = "qmh-scrivel-workers-bench-" + std::to_string(getpid());

struct Entry {
    uint32_t type;
    int width;
    int height;
    int scale;
    int duration;
    int quality;
};
const Entry kEntries[] = {
    {Fcc("apch"), 1920, 1080, 25, 1, 0x300}, {Fcc("AVdn"), 1920, 1080, 25, 1, 0x300},
    {Fcc("jpeg"), 1920, 1080, 25, 1, 0x300}, {Fcc("dvcp"), 720, 576, 25, 1, 0x300},
    {Fcc("dvh5"), 1920, 1080, 25, 1, 0x300},
};

// The segment every frame is handed over from, holding a camera-like picture.
std::vector<std::uint8_t> makeSegment(const Entry& e) {
    auto picture = qmh::media::test::makePicture(e.width, e.height, 0);
    shm_unlink(kKey.c_str());
    int fd = shm_open(kKey.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(picture.size())) != 0 ||
        pwrite(fd, picture.data(), picture.size(), 0) != static_cast<ssize_t>(picture.size())) {
        std::perror("segment");
        std::exit(1);
    }
    close(fd);
    return picture;
}

OSStatus discard(void*, ICMCompressionSessionRef, OSStatus, ICMEncodedFrameRef) {
    return kNoErr;
}

PW_ConvertFunc gConvert = nullptr;

// The stand-in, from where the server loads it.
bool loadConverter() {
    char exe[PATH_MAX];
    if (realpath("/proc/self/exe", exe) == nullptr) {
        return false;
    }
    const std::string path = std::filesystem::path(exe).parent_path().string() +
                             "/../Frameworks/Pixwright.framework/libpixwright.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto initialize =
        library
            ? reinterpret_cast<PW_InitializeFunc>(dlsym(library, qmh::pixwright::kInitializeName))
            : nullptr;
    gConvert = initialize && initialize() == 0
                   ? reinterpret_cast<PW_ConvertFunc>(dlsym(library, qmh::pixwright::kConvertName))
                   : nullptr;
    return gConvert != nullptr;
}

// One thread's share of the frames without the server: its own session, or the route's
// narrowing and conversion into buffers of its own, as a worker makes them.
void encodeAlone(const Entry& e, const std::vector<std::uint8_t>& picture,
                 unsigned long long frames) {
    if (e.type == Fcc("dvh5")) {
        std::vector<std::uint8_t> narrow(2u * 1440 * e.height);
        std::vector<std::uint8_t> frame(576000);
        for (unsigned long long i = 0; i < frames; ++i) {
            Horizontal_Downsample_2vuy_4_to_3_Vector(picture.data(), narrow.data(), e.width,
                                                     2 * e.width, e.height);
            gConvert(narrow.data(), 2 * 1440, qmh::pixwright::kSource2vuy, frame.data(), 576000,
                     qmh::pixwright::kDvcproHd1080i50, 1440, e.height, 1);
        }
        return;
    }
    ICMCompressionSessionOptionsRef options = nullptr;
    ICMCompressionSessionOptionsCreate(nullptr, &options);
    const CodecQ q = static_cast<CodecQ>(e.quality);
    ICMCompressionSessionOptionsSetProperty(options, kQTPropertyClass_ICMCompressionSessionOptions,
                                            kICMCompressionSessionOptionsPropertyID_Quality,
                                            sizeof q, &q);
    ICMEncodedFrameOutputRecord record{discard, nullptr, nullptr};
    ICMCompressionSessionRef session = nullptr;
    ICMCompressionSessionCreate(nullptr, e.width, e.height, e.type, e.scale, options, nullptr,
                                &record, &session);
    ICMCompressionSessionOptionsRelease(options);
    CVPixelBufferRef buffer = nullptr;
    CVPixelBufferCreateWithBytes(nullptr, e.width, e.height, k2vuyPixelFormat,
                                 const_cast<std::uint8_t*>(picture.data()), 2 * e.width, nullptr,
                                 nullptr, nullptr, &buffer);
    for (unsigned long long i = 0; i < frames; ++i) {
        ICMCompressionSessionEncodeFrame(session, buffer, 0, 0, 0, nullptr, nullptr, nullptr);
    }
    CVPixelBufferRelease(buffer);
    ICMCompressionSessionRelease(session);
}

// Frames a second of `workers` threads encoding on their own, the frames shared out.
double aloneRate(const Entry& e, const std::vector<std::uint8_t>& picture, int workers,
                 unsigned long long frames) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] { encodeAlone(e, picture, frames / workers); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(frames / workers * workers) / seconds;
}

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The first `count` processors this thread may run on, or false when it has fewer.
bool limitTo(const cpu_set_t& all, int count) {
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    }
    return taken == count && sched_setaffinity(0, sizeof some, &some) == 0;
}

}  // namespace

int main() {
    const char* text = std::getenv("QMH_BENCH_FRAMES");
    const unsigned long long frames =
        text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : 120;
    char pattern[] = "/tmp/qmh-workers-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string movie = std::string(pattern) + "/take.mov";
    if (!loadConverter()) {
        std::fprintf(stderr, "no Pixwright stand-in beside the program\n");
        return 1;
    }
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0) {
        std::perror("sched_getaffinity");
        return 1;
    }
    std::vector<int> counts;
    for (int n = 1; n <= std::min(8, CPU_COUNT(&all)); n *= 2) {
        counts.push_back(n);
    }
    bool met = true;
    std::printf("%-6s %-22s", "type", "frames/s at workers");
    for (int n : counts) {
        std::printf(" %8d", n);
    }
    std::printf("   (workers' rate / (workers x one-worker rate), target >= 0.8)\n");
    for (const Entry& e : kEntries) {
        const auto picture = makeSegment(e);
        const scrivel_bench::Settings settings{
            static_cast<int>(e.type), e.width, e.height, e.scale, e.duration, e.quality,
            2ull * e.width * e.height};
        std::map<int, double> best;
        std::map<int, double> processorMs;
        std::map<int, double> alone;
        for (int round = 0; round < 3; ++round) {
            for (int n : counts) {
                if (!limitTo(all, n)) {
                    std::perror("sched_setaffinity");
                    return 1;
                }
                const double before = processorSeconds();
                const double seconds =
                    scrivel_bench::record(kKey, settings, movie, frames, [](const std::string&) {});
                const double ms = (processorSeconds() - before) * 1e3 / double(frames);
                alone[n] = std::max(alone[n], aloneRate(e, picture, n, frames));
                sched_setaffinity(0, sizeof all, &all);
                std::filesystem::remove(movie);
                if (double(frames) / seconds > best[n]) {
                    best[n] = double(frames) / seconds;
                    processorMs[n] = ms;
                }
            }
        }
        std::printf("%-6s %-22s", QMH::Util::Printer::Fcc(static_cast<int>(e.type), 0), "");
        for (int n : counts) {
            std::printf(" %8.1f", best[n]);
        }
        std::printf("\n%-6s %-22s", "", "processor ms a frame");
        for (int n : counts) {
            std::printf(" %8.1f", processorMs[n]);
        }
        std::printf("\n%-6s %-22s", "", "threads alone frames/s");
        for (int n : counts) {
            std::printf(" %8.1f", alone[n]);
        }
        std::printf("\n%-6s %-22s", "", "server / alone");
        for (int n : counts) {
            std::printf(" %8.2f", best[n] / alone[n]);
        }
        std::printf("\n%-6s %-22s", "", "ratio");
        for (int n : counts) {
            const double ratio = best[n] / (n * best[1]);
            met = met && ratio >= 0.8;
            std::printf(" %8.2f", ratio);
        }
        std::printf("\n");
    }
    shm_unlink(kKey.c_str());
    std::filesystem::remove_all(pattern);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf(
        "scaling %s; load average at the end %.1f on %d processors (more workers need idle ones)\n",
        met ? "met" : "NOT met", load[0], CPU_COUNT(&all));
    return 0;
}
