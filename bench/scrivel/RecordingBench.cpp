// A raw 1920 x 1080 'v210' recording through the server into a movie file, timed from the
// first frame handed over to the data on disk (Stop, then fdatasync), next to two plain loops
// that write the same bytes to the same disk in the same run of the program: one frame per
// positioned write from a mapping of the segment through the page cache (with the file
// layer's write-behind), and the recording's runs of frames (a second of them per write)
// written direct from aligned buffers; and, to show what the server adds, the frames moved
// from the segment into the file as the server moves them. They take turns; each rate is the
// best of its rounds.
// The recordings are takes of one server, as one run of the program serves a session: the
// first take also makes the frame buffers its queue needs and is reported on its own. Then
// one long recording while the file's cached pages are sampled with mincore.
//
// QMH_BENCH_DIR: where the files go (default the temporary directory);
// QMH_BENCH_ROUND_MIB (default 1024) and QMH_BENCH_LONG_GIB (default 8): recording sizes;
// QMH_BENCH_ROUNDS (default 3).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchRecording.h"
#include "media/MovieFile.h"

namespace {

constexpr uint64_t kFrameBytes = 5529600;
const std::string kKey = "qmh-scrivel-rec-bench-" + std::to_string(getpid());

using Clock = std::chrono::steady_clock;

uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

void dataOnDisk(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fdatasync(fd) != 0) {
        std::perror("fdatasync");
        std::exit(1);
    }
    close(fd);
}

// Resident pages of the file, in bytes; 0 while it is empty or gone.
uint64_t cachedBytes(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st;
    uint64_t cached = 0;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            long page = sysconf(_SC_PAGESIZE);
            std::vector<unsigned char> resident((size + static_cast<size_t>(page) - 1) /
                                                static_cast<size_t>(page));
            if (mincore(map, size, resident.data()) == 0) {
                for (unsigned char r : resident) {
                    cached += (r & 1) * static_cast<uint64_t>(page);
                }
            }
            munmap(map, size);
        }
    }
    close(fd);
    return cached;
}

const scrivel_bench::Settings kV210{0x76323130, 1920, 1080, 30000, 1001, 0, kFrameBytes};
// The most frames a run of the recording holds: a second of them and one more.
constexpr uint64_t kRunFrames = 30000 / 1001 + 1;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to write `frames` frames into a new file at `path` through the file layer, one
// `write(file, offset)` call a frame, until the data is on disk.
template <typename WriteOne>
double timedFrameLoop(const std::string& path, uint64_t frames, WriteOne writeOne) {
    if (qmh::media::createFileAnew(path.c_str()) != 0) {
        std::abort();
    }
    Clock::time_point start = Clock::now();
    {
        qmh::media::MovieFile file;
        if (file.open(path.c_str(), true) != 0) {
            std::abort();
        }
        for (uint64_t i = 0; i < frames; ++i) {
            if (writeOne(file, 4096 + i * kFrameBytes) != 0) {
                std::abort();
            }
        }
        file.close();
    }
    dataOnDisk(path);
    return since(start);
}

// The same bytes from the same segment, one frame per positioned write through the cache.
double plainCachedLoop(const std::string& path, uint64_t frames) {
    int fd = shm_open(kKey.c_str(), O_RDONLY, 0);
    void* frame = fd < 0 ? MAP_FAILED : mmap(nullptr, kFrameBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (fd >= 0) {
        close(fd);
    }
    if (frame == MAP_FAILED) {
        std::abort();
    }
    const double seconds =
        timedFrameLoop(path, frames, [frame](qmh::media::MovieFile& file, uint64_t at) {
            iovec one{frame, kFrameBytes};
            return file.writeRun(at, {&one, 1});
        });
    munmap(frame, kFrameBytes);
    return seconds;
}

// The same bytes moved from the segment into the file frame by frame, as the server moves a
// raw frame, without the server: what the move itself costs.
double plainMovedLoop(const std::string& path, uint64_t frames) {
    int segment = shm_open(kKey.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (segment < 0) {
        std::abort();
    }
    const double seconds =
        timedFrameLoop(path, frames, [segment](qmh::media::MovieFile& file, uint64_t at) {
            bool sourceFailed = false;
            return file.writeFrom(segment, 0, at, kFrameBytes, &sourceFailed);
        });
    close(segment);
    return seconds;
}

// The same bytes in the recording's runs, each one direct write from an aligned copy of the
// frame; 0 where the file system takes no direct writes.
double plainDirectLoop(const std::string& path, uint64_t frames) {
    void* frame = mmap(nullptr, kFrameBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    int segment = shm_open(kKey.c_str(), O_RDONLY, 0);
    if (frame == MAP_FAILED || segment < 0 ||
        pread(segment, frame, kFrameBytes, 0) != static_cast<ssize_t>(kFrameBytes)) {
        std::abort();
    }
    close(segment);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0600);
    double seconds = 0;
    if (fd >= 0) {
        std::vector<iovec> run(kRunFrames, iovec{frame, kFrameBytes});
        Clock::time_point start = Clock::now();
        for (uint64_t i = 0; i < frames; i += kRunFrames) {
            const uint64_t n = std::min(kRunFrames, frames - i);
            if (qmh::media::writeFullyAtV(fd, std::span<const iovec>(run).first(n),
                                          4096 + i * kFrameBytes) != 0) {
                std::abort();
            }
        }
        close(fd);
        dataOnDisk(path);
        seconds = since(start);
    }
    munmap(frame, kFrameBytes);
    return seconds;
}

struct Best {
    double seconds = 0;
    void note(double s) { seconds = seconds == 0 ? s : std::min(seconds, s); }
};

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main() {
    const char* base = std::getenv("QMH_BENCH_DIR");
    std::string pattern =
        (std::filesystem::path(
             base != nullptr && *base != '\0' ? base : std::filesystem::temp_directory_path()) /
         "qmh-rec-bench-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string movie = dir + "/take.mov";
    const std::string plain = dir + "/plain.raw";
    const uint64_t roundFrames =
        envNumber("QMH_BENCH_ROUND_MIB", 1024) * (1ull << 20) / kFrameBytes;
    const uint64_t longFrames = envNumber("QMH_BENCH_LONG_GIB", 8) * (1ull << 30) / kFrameBytes;
    const uint64_t rounds = std::max<uint64_t>(1, envNumber("QMH_BENCH_ROUNDS", 3));

    int fd = shm_open(kKey.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kFrameBytes)) != 0) {
        std::perror("segment");
        return 1;
    }
    std::vector<unsigned char> patternBytes(kFrameBytes);
    for (size_t i = 0; i < patternBytes.size(); ++i) {
        patternBytes[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
    }
    if (pwrite(fd, patternBytes.data(), kFrameBytes, 0) != static_cast<ssize_t>(kFrameBytes)) {
        std::perror("segment");
        return 1;
    }
    close(fd);

    scrivel_bench::BenchSession session(kKey);
    auto take = [&](uint64_t frames, bool direct) {
        double seconds = session.record(kV210, movie, frames, dataOnDisk, direct);
        std::filesystem::remove(movie);
        return seconds;
    };
    auto cached = [&] {
        double seconds = plainCachedLoop(plain, roundFrames);
        std::filesystem::remove(plain);
        return seconds;
    };
    auto moved = [&] {
        double seconds = plainMovedLoop(plain, roundFrames);
        std::filesystem::remove(plain);
        return seconds;
    };
    auto direct = [&] {
        double seconds = plainDirectLoop(plain, roundFrames);
        std::filesystem::remove(plain);
        return seconds;
    };
    const double bytes = static_cast<double>(roundFrames * kFrameBytes);
    auto rate = [&](double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0.0; };

    // The first take makes its frame buffers as its queue grows.
    const double first = take(roundFrames, false);
    const double firstPlain = cached();
    std::printf("first take %.3f s (%.0f MB/s), plain cached loop %.3f s: %.2f of it\n", first,
                rate(first), firstPlain, firstPlain / first);

    Best recording;
    Best recordingDirect;
    Best plainCached;
    Best plainDirect;
    Best plainMoved;
    // Each round's recording against the faster plain write of the same round.
    std::vector<double> roundRatios;
    for (uint64_t round = 0; round < rounds; ++round) {
        const double r = take(roundFrames, false);
        const double rd = take(roundFrames, true);
        const double c = cached();
        const double d = direct();
        const double m = moved();
        std::printf(
            "round %llu: take %.3f s (its runs direct %.3f s), plain cached loop %.3f s, "
            "plain direct loop %.3f s, plain moved loop %.3f s (%llu frames)\n",
            static_cast<unsigned long long>(round), r, rd, c, d, m,
            static_cast<unsigned long long>(roundFrames));
        recording.note(r);
        recordingDirect.note(rd);
        plainCached.note(c);
        plainDirect.note(d);
        plainMoved.note(m);
        roundRatios.push_back((d > 0 ? std::min(c, d) : c) / r);
    }
    const double fastestPlain = plainDirect.seconds > 0
                                    ? std::min(plainCached.seconds, plainDirect.seconds)
                                    : plainCached.seconds;
    const double ratio = fastestPlain / recording.seconds;
    std::printf(
        "recording %.0f MB/s (its runs direct %.0f MB/s), plain cached loop %.0f MB/s, "
        "plain direct loop %.0f MB/s, plain moved loop %.0f MB/s\n",
        rate(recording.seconds), rate(recordingDirect.seconds), rate(plainCached.seconds),
        rate(plainDirect.seconds), rate(plainMoved.seconds));
    std::printf(
        "recording / plain cached loop = %.2f, recording with direct runs / plain "
        "direct loop = %.2f, recording / plain moved loop = %.2f\n",
        plainCached.seconds / recording.seconds,
        plainDirect.seconds > 0 ? plainDirect.seconds / recordingDirect.seconds : 0.0,
        plainMoved.seconds / recording.seconds);
    std::printf("recording / the faster plain write = %.2f (at least 0.95: %s)\n", ratio,
                ratio >= 0.95 ? "met" : "NOT met");
    std::printf("the same ratio round by round: median %.2f, lowest %.2f, highest %.2f\n",
                median(roundRatios), *std::min_element(roundRatios.begin(), roundRatios.end()),
                *std::max_element(roundRatios.begin(), roundRatios.end()));

    // The long recording with its cached pages sampled as it grows.
    std::atomic<bool> done{false};
    uint64_t most = 0;
    std::thread sampler([&] {
        while (!done.load()) {
            most = std::max(most, cachedBytes(movie));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    double seconds = take(longFrames, false);
    done = true;
    sampler.join();
    std::printf("%llu MiB recording in %.1f s: most cached %.0f MiB (under 1024: %s)\n",
                static_cast<unsigned long long>(longFrames * kFrameBytes >> 20), seconds,
                static_cast<double>(most) / (1 << 20), most < (1ull << 30) ? "met" : "NOT met");
    shm_unlink(kKey.c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
