// Whole reads and writes on a blocking descriptor, for the benchmarks' bare socket baselines.
#pragma once

#include <unistd.h>

#include <cstddef>

namespace qmh::bench {

// False when the descriptor ends or fails before `n` bytes.
inline bool readAll(int fd, void* p, std::size_t n) {
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, b, n);
        if (r <= 0) {
            return false;
        }
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

inline bool writeAll(int fd, const void* p, std::size_t n) {
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t r = ::write(fd, b, n);
        if (r <= 0) {
            return false;
        }
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace qmh::bench
