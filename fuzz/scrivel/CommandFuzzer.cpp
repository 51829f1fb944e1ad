// Arbitrary bytes on Scrivel's standard input, with the segments a recording plug-in hands
// over: lines "#video <size> [<cut>]" and "#audio <size> [<cut>]" make that segment anew (at
// most 16 MiB, patterned bytes), and with <cut> it is cut to that size the moment Scrivel
// reads it; every other line goes to the server. Every line read is executed and answered with
// one well-formed acknowledgement, the loop ends only at "Exit" (0) or end of input (5), and
// the movies go to one file of the harness's own, whatever path the input names.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scrivel/Scrivel.h"

namespace {

constexpr unsigned long long kMaxSegment = 16ull << 20;

std::string unique(const char* what) {
    return "qmh-fuzz-" + std::to_string(getpid()) + "-" + what;
}

class Server : public QMH::Scrivel {
public:
    Server()
        : videoKey(unique("video")),
          audioKey(unique("audio")),
          movie((std::getenv("TMPDIR") != nullptr && *std::getenv("TMPDIR") != '\0'
                     ? std::string(std::getenv("TMPDIR"))
                     : std::string("/tmp")) +
                "/" + unique("take") + ".mov") {
        videoShmKey_ = videoKey.c_str();
        audioShmKey_ = audioKey.c_str();
    }
    // Whatever path the input names, the movie is written to the harness's own file.
    long SetFilePath(const char*) override { return Scrivel::SetFilePath(movie.c_str()); }

    std::string videoKey;
    std::string audioKey;
    std::string movie;
};

Server& theServer() {
    static Server* server = [] {
        auto* s = new Server;
        FILE* none = std::fopen("/dev/null", "r+");
        if (none == nullptr || s->Init(none, none) != 0) {
            std::abort();
        }
        std::atexit([] {
            unlink(theServer().movie.c_str());
            shm_unlink(theServer().videoKey.c_str());
            shm_unlink(theServer().audioKey.c_str());
        });
        return s;
    }();
    return *server;
}

// The segment cut when it is next read, and the size it is cut to.
std::string gCutKey;
unsigned long long gCutTo = 0;

void segment(const std::string& key, unsigned long long size) {
    shm_unlink(key.c_str());
    int fd = shm_open(key.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::abort();
    }
    // A few pages of pattern: the rest reads as zeros.
    char page[4096];
    for (size_t i = 0; i < sizeof page; ++i) {
        page[i] = static_cast<char>(i * 7 + size);
    }
    for (unsigned long long at = 0; at < size && at < 4 * sizeof page; at += sizeof page) {
        (void)!pwrite(fd, page, sizeof page, static_cast<off_t>(at));
    }
    close(fd);
}

void directive(Server& server, const std::string& line) {
    const bool video = line.rfind("#video ", 0) == 0;
    unsigned long long size = 0;
    unsigned long long cut = 0;
    const int n = std::sscanf(line.c_str() + 7, "%llu %llu", &size, &cut);
    if (n < 1) {
        return;
    }
    const std::string& key = video ? server.videoKey : server.audioKey;
    segment(key, size < kMaxSegment ? size : kMaxSegment);
    gCutKey = n == 2 ? key : std::string();
    gCutTo = cut;
}

// "<anything without a newline> <decimal number>\n", line after line.
bool wellFormed(const std::string& out) {
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            return false;
        }
        size_t blank = out.rfind(' ', end);
        if (blank == std::string::npos || blank < start || blank + 1 == end) {
            return false;
        }
        for (size_t i = blank + 1; i < end; ++i) {
            if (!(out[i] == '-' && i == blank + 1) && (out[i] < '0' || out[i] > '9')) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

// Runs the commands gathered so far; every line is acknowledged.
void commands(Server& server, std::string& lines) {
    if (lines.empty()) {
        return;
    }
    FILE* in = fmemopen(lines.data(), lines.size(), "r");
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (in == nullptr || out == nullptr) {
        std::abort();
    }
    server.SimpleEndpointIPC::Init(in, out);
    const int status = server.Run();
    std::fclose(in);
    std::fclose(out);
    const std::string acknowledgements(text, length);
    std::free(text);
    if ((status != 0 && status != 5) || !wellFormed(acknowledgements)) {
        std::abort();
    }
    lines.clear();
}

}  // namespace

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
    if (!gCutKey.empty()) {
        char link[256];
        ssize_t n =
            readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, static_cast<size_t>(n)) == "/dev/shm/" + gCutKey) {
            int writable = shm_open(gCutKey.c_str(), O_RDWR, 0);
            if (writable >= 0) {
                (void)!ftruncate(writable, static_cast<off_t>(gCutTo));
                close(writable);
            }
            gCutKey.clear();
        }
    }
    return __real_pread(fd, buffer, count, offset);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Server& server = theServer();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string lines;
    for (size_t start = 0; start < input.size();) {
        size_t end = input.find('\n', start);
        end = end == std::string::npos ? input.size() : end + 1;
        const std::string line = input.substr(start, end - start);
        if (line.rfind("#video ", 0) == 0 || line.rfind("#audio ", 0) == 0) {
            commands(server, lines);
            directive(server, line);
        } else {
            lines += line;
        }
        start = end;
    }
    commands(server, lines);
    // Each run starts the next one from a clean server.
    server.Begin();
    gCutKey.clear();
    return 0;
}
