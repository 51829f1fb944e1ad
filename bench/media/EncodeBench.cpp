// Compression sessions: frames a second of one session per codec type next to the ffmpeg
// program encoding the same frames with the same encoder and options on one thread
// (`ffmpeg -threads 1 -f rawvideo -pix_fmt uyvy422`), measured in the same run; then 1 to 8
// sessions at once, one per thread, next to that many times the one-session rate.
// The one-session comparison counts processor time (the session's thread, the ffmpeg
// program's own), so that other work on a shared machine does not decide it; sessions at
// once count wall time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/ImageCompression.h"

namespace {

struct Entry {
    const char* type;
    CodecQ quality;
    int width;
    int height;
    const char* rate;
    const char* cli;  // the same encoder and options for the ffmpeg program
};

const Entry kEntries[] = {
    {"apco", 0x300, 1920, 1080, "25", "-c:v prores_aw -profile:v 0 -pix_fmt yuv422p10le"},
    {"apcs", 0x300, 1920, 1080, "25", "-c:v prores_aw -profile:v 1 -pix_fmt yuv422p10le"},
    {"apcn", 0x300, 1920, 1080, "25", "-c:v prores_aw -profile:v 2 -pix_fmt yuv422p10le"},
    {"apch", 0x300, 1920, 1080, "25", "-c:v prores_aw -profile:v 3 -pix_fmt yuv422p10le"},
    {"AVdn", 0x300, 1920, 1080, "25", "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p"},
    {"jpeg", 0x300, 1920, 1080, "25", "-c:v mjpeg -pix_fmt yuvj422p -qmin 1 -q:v 9"},
    {"dvc ", 0x300, 720, 480, "30000/1001", "-c:v dvvideo -pix_fmt yuv411p"},
    {"dvcp", 0x300, 720, 576, "25", "-c:v dvvideo -pix_fmt yuv420p"},
    {"dv5n", 0x300, 720, 480, "30000/1001", "-c:v dvvideo -pix_fmt yuv422p"},
    {"dv5p", 0x300, 720, 576, "25", "-c:v dvvideo -pix_fmt yuv422p"},
};
constexpr int kPictures = 4;

OSType code(const char* t) {
    return OSType(std::uint8_t(t[0])) << 24 | OSType(std::uint8_t(t[1])) << 16 |
           OSType(std::uint8_t(t[2])) << 8 | OSType(std::uint8_t(t[3]));
}

std::string name(const Entry& e) {
    std::string n = e.type;
    std::replace(n.begin(), n.end(), ' ', '_');
    return n;
}

// Moving ramps and fine detail inside the video range, as a camera gives.
std::vector<std::uint8_t> picture(int width, int height, int index) {
    std::vector<std::uint8_t> p(std::size_t(width) * 2 * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < 2 * width; ++x) {
            const int v = (x * 3 + y * 5 + index * 11 + ((x * y) >> 6) % 17) % 219;
            p[std::size_t(y) * 2 * width + x] = std::uint8_t(16 + v);
        }
    }
    return p;
}

// The pictures of each entry, made before any benchmark thread starts.
std::map<std::string, std::vector<std::vector<std::uint8_t>>> gPictures;

void makePictures() {
    for (const Entry& e : kEntries) {
        for (int k = 0; k < kPictures; ++k) {
            gPictures[name(e)].push_back(picture(e.width, e.height, k));
        }
    }
}

const std::vector<std::vector<std::uint8_t>>& picturesOf(const Entry& e) {
    return gPictures.at(name(e));
}

OSStatus discard(void*, ICMCompressionSessionRef, OSStatus, ICMEncodedFrameRef frame) {
    benchmark::DoNotOptimize(ICMEncodedFrameGetDataSize(frame));
    return kNoErr;
}

// One session on each benchmark thread; every iteration encodes one frame.
void session(benchmark::State& state, const Entry* e) {
    ICMCompressionSessionOptionsRef options = nullptr;
    ICMCompressionSessionOptionsCreate(nullptr, &options);
    const CodecQ q = e->quality;
    ICMCompressionSessionOptionsSetProperty(options, kQTPropertyClass_ICMCompressionSessionOptions,
                                            kICMCompressionSessionOptionsPropertyID_Quality,
                                            sizeof q, &q);
    ICMEncodedFrameOutputRecord record{discard, nullptr, nullptr};
    ICMCompressionSessionRef session = nullptr;
    const OSStatus made =
        ICMCompressionSessionCreate(nullptr, e->width, e->height, code(e->type), std::atoi(e->rate),
                                    options, nullptr, &record, &session);
    ICMCompressionSessionOptionsRelease(options);
    if (made != kNoErr) {
        state.SkipWithError("ICMCompressionSessionCreate failed");
        return;
    }
    const auto& pictures = picturesOf(*e);
    std::vector<CVPixelBufferRef> buffers;
    for (const auto& p : pictures) {
        CVPixelBufferRef b = nullptr;
        CVPixelBufferCreateWithBytes(nullptr, e->width, e->height, k2vuyPixelFormat,
                                     const_cast<std::uint8_t*>(p.data()), 2 * e->width, nullptr,
                                     nullptr, nullptr, &b);
        buffers.push_back(b);
    }
    // The encoder's first frame sets up tables of its own: a heavy frame that, in a run of
    // a few frames, would count as much as the rest together.
    ICMCompressionSessionEncodeFrame(session, buffers[0], 0, 0, 0, nullptr, nullptr, nullptr);
    std::size_t k = 0;
    for (auto _ : state) {
        if (ICMCompressionSessionEncodeFrame(session, buffers[k++ % buffers.size()], 0, 0, 0,
                                             nullptr, nullptr, nullptr) != kNoErr) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    for (CVPixelBufferRef b : buffers) {
        CVPixelBufferRelease(b);
    }
    ICMCompressionSessionRelease(session);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

double childrenSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time the command took.
double seconds(const std::string& command) {
    const double before = childrenSeconds();
    const int status = std::system(command.c_str());
    return status == 0 ? childrenSeconds() - before : -1;
}

std::filesystem::path gDir;

// The ffmpeg program on the same pictures, looped: one iteration encodes n and then 2n
// frames, and its time is the difference, so that the program's start-up does not count.
void cli(benchmark::State& state, const Entry* e) {
    const auto source = gDir / (name(*e) + ".yuv");
    const int n = e->width > 720 ? 40 : 200;
    auto command = [&](int frames) {
        return "ffmpeg -nostdin -v error -threads 1 -stream_loop -1 -f rawvideo -pix_fmt uyvy422 "
               "-s " +
               std::to_string(e->width) + "x" + std::to_string(e->height) + " -r " + e->rate +
               " -i '" + source.string() + "' -threads 1 " + e->cli + " -frames:v " +
               std::to_string(frames) + " -f null -";
    };
    for (auto _ : state) {
        const double once = seconds(command(n));
        const double twice = seconds(command(2 * n));
        if (once <= 0 || twice <= once) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(twice - once);
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
}

void writeSources() {
    for (const Entry& e : kEntries) {
        std::ofstream out(gDir / (name(e) + ".yuv"), std::ios::binary);
        for (const auto& p : picturesOf(e)) {
            out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
        }
    }
}

// Console output as usual; the best frame rate of each measurement over the rounds (the
// round least disturbed by other work on the machine) kept for the ratios.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("frames/s");
            if (run.error_occurred || rate == run.counters.end()) {
                continue;
            }
            std::string name = run.run_name.function_name;
            name = name.substr(0, name.find('#')) + "/" + std::to_string(run.threads);
            rates_[name] = std::max(rates_[name], double(rate->second));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double rate(const std::string& name, int threads) const {
        const auto it = rates_.find(name + "/" + std::to_string(threads));
        return it == rates_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    makePictures();
    char pattern[] = "/tmp/qmh-encode-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    gDir = pattern;
    writeSources();

    const int maxThreads = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    std::vector<int> counts;
    for (int t = 1; t <= maxThreads; t *= 2) {
        counts.push_back(t);
    }
    if (counts.back() != maxThreads) {
        counts.push_back(maxThreads);
    }
    // Session, ffmpeg and the sessions at once take turns, round after round, so that a busy
    // moment of the machine falls on one round of each rather than on one of them.
    for (int round = 0; round < 3; ++round) {
        const std::string suffix = "#" + std::to_string(round);
        for (const Entry& e : kEntries) {
            benchmark::RegisterBenchmark(("session/" + name(e) + suffix).c_str(), session, &e)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("ffmpeg/" + name(e) + suffix).c_str(), cli, &e)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            auto* b =
                benchmark::RegisterBenchmark(("sessions/" + name(e) + suffix).c_str(), session, &e)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            for (int t : counts) {
                b->Threads(t);
            }
        }
    }
    std::vector<char*> args(argv, argv + argc);
    std::string minTime = "--benchmark_min_time=0.3";
    args.insert(args.begin() + 1, minTime.data());
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::filesystem::remove_all(gDir);

    std::printf("\n%-6s %10s %10s %8s  %s\n", "type", "session", "ffmpeg", "ratio",
                "(frames per processor second; target >= 0.9)");
    for (const Entry& e : kEntries) {
        const double ours = reporter.rate("session/" + name(e), 1);
        const double cli = reporter.rate("ffmpeg/" + name(e), 1);
        std::printf("%-6s %10.1f %10.1f %8.2f  %s\n", e.type, ours, cli, cli > 0 ? ours / cli : 0,
                    cli > 0 && ours >= 0.9 * cli ? "met" : "NOT met");
    }
    std::printf("\n%-6s", "type");
    for (int t : counts) {
        std::printf(" %9d", t);
    }
    std::printf(
        "   (sessions at once: all frames/s over sessions x one-session rate, target "
        ">= 0.8)\n");
    for (const Entry& e : kEntries) {
        const double single = reporter.rate("sessions/" + name(e), 1);
        std::printf("%-6s", e.type);
        bool met = true;
        for (int t : counts) {
            const double all = reporter.rate("sessions/" + name(e), t);
            const double scaling = single > 0 ? all / (t * single) : 0;
            met = met && scaling >= 0.8;
            std::printf(" %9.2f", scaling);
        }
        std::printf("   %s\n", met ? "met" : "NOT met");
    }
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf(
        "load average at the end: %.1f on %u processors (sessions at once need idle "
        "ones)\n",
        load[0], std::thread::hardware_concurrency());
    benchmark::Shutdown();
    return 0;
}
