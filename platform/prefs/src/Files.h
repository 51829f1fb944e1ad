// The module's file handling: descriptors closed with their owner, EINTR retried, whole writes,
// and whole reads of regular files only, bounded in size.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qmh::prefs::files {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error a delayed write may surface here.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

template <typename F>
auto retry(F f) {
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

bool writeAll(int fd, const std::string& bytes);

enum class Follow { kLinks, kNoLinks };

// The bytes of a regular file, read whole; nothing when it is missing (errno ENOENT), is no
// regular file (a FIFO or a device is never waited on), is a link and `follow` says NoLinks,
// cannot be read, or holds more than `maxBytes`.
std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                           Follow follow);

}  // namespace qmh::prefs::files
