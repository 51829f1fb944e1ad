// A raw 1920 x 1080 'v210' recording through the server into a movie file, timed from the
// first frame handed over to the data on disk (Stop, then fdatasync), next to a plain loop
// that writes the same bytes in frame-sized runs through the same file layer (same cache
// handling) in the same run of the program. The two take turns; each rate is the best of its
// rounds. Then one long recording while the file's cached pages are sampled with mincore.
//
// QMH_BENCH_DIR: where the files go (default the temporary directory);
// QMH_BENCH_ROUND_MIB (default 1024) and QMH_BENCH_LONG_GIB (default 8): recording sizes.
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

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

void DataOnDisk(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fdatasync(fd) != 0) {
        std::perror("fdatasync");
        std::exit(1);
    }
    close(fd);
}

// Resident pages of the file, in bytes; 0 while it is empty or gone.
uint64_t CachedBytes(const std::string& path) {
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

// Seconds from the first frame handed over to the data on disk.
double Record(const std::string& path, uint64_t frames) {
    const scrivel_bench::Settings v210{0x76323130, 1920, 1080, 30000, 1001, 0, kFrameBytes};
    return scrivel_bench::Record(kKey, v210, path, frames, DataOnDisk);
}

// The same bytes from the same segment, one frame per positioned write.
double PlainLoop(const std::string& path, uint64_t frames) {
    int fd = shm_open(kKey.c_str(), O_RDONLY, 0);
    void* frame = fd < 0 ? MAP_FAILED : mmap(nullptr, kFrameBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (fd >= 0) {
        close(fd);
    }
    if (frame == MAP_FAILED || qmh::media::CreateFileAnew(path.c_str()) != 0) {
        std::abort();
    }
    Clock::time_point start = Clock::now();
    {
        qmh::media::MovieFile file;
        if (file.Open(path.c_str(), true) != 0) {
            std::abort();
        }
        for (uint64_t i = 0; i < frames; ++i) {
            iovec one{frame, kFrameBytes};
            if (file.WriteRun(4096 + i * kFrameBytes, {&one, 1}) != 0) {
                std::abort();
            }
        }
        file.Close();
    }
    DataOnDisk(path);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    munmap(frame, kFrameBytes);
    return seconds;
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
        EnvNumber("QMH_BENCH_ROUND_MIB", 1024) * (1ull << 20) / kFrameBytes;
    const uint64_t longFrames = EnvNumber("QMH_BENCH_LONG_GIB", 8) * (1ull << 30) / kFrameBytes;

    int fd = shm_open(kKey.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kFrameBytes)) != 0) {
        std::perror("segment");
        return 1;
    }
    std::vector<unsigned char> pattern_bytes(kFrameBytes);
    for (size_t i = 0; i < pattern_bytes.size(); ++i) {
        pattern_bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
    }
    if (pwrite(fd, pattern_bytes.data(), kFrameBytes, 0) != static_cast<ssize_t>(kFrameBytes)) {
        std::perror("segment");
        return 1;
    }
    close(fd);

    double bestRecording = 0;
    double bestPlain = 0;
    for (int round = 0; round < 3; ++round) {
        double r = Record(movie, roundFrames);
        std::filesystem::remove(movie);
        double p = PlainLoop(plain, roundFrames);
        std::filesystem::remove(plain);
        std::printf("round %d: recording %.3f s, plain loop %.3f s (%llu frames)\n", round, r, p,
                    static_cast<unsigned long long>(roundFrames));
        bestRecording = round == 0 ? r : std::min(bestRecording, r);
        bestPlain = round == 0 ? p : std::min(bestPlain, p);
    }
    double bytes = static_cast<double>(roundFrames * kFrameBytes);
    double ratio = bestPlain / bestRecording;
    std::printf(
        "recording %.0f MB/s, plain loop %.0f MB/s: recording / plain = %.2f (at least "
        "0.90: %s)\n",
        bytes / bestRecording / 1e6, bytes / bestPlain / 1e6, ratio,
        ratio >= 0.9 ? "met" : "NOT met");

    // The long recording with its cached pages sampled as it grows.
    std::atomic<bool> done{false};
    uint64_t most = 0;
    std::thread sampler([&] {
        while (!done.load()) {
            most = std::max(most, CachedBytes(movie));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    double seconds = Record(movie, longFrames);
    done = true;
    sampler.join();
    std::filesystem::remove(movie);
    std::printf("%llu MiB recording in %.1f s: most cached %.0f MiB (under 1024: %s)\n",
                static_cast<unsigned long long>(longFrames * kFrameBytes >> 20), seconds,
                static_cast<double>(most) / (1 << 20), most < (1ull << 30) ? "met" : "NOT met");
    shm_unlink(kKey.c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
