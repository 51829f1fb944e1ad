// Shared-memory segments handed to the server as the recording plug-in hands them over: made
// anew under a key (any old name removed first), filled, and left until removed.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace scrivel_test {

inline int newSegment(const std::string& key, uint64_t size) {
    shm_unlink(key.c_str());
    int fd = shm_open(key.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::abort();
    }
    return fd;
}

// A segment holding exactly `bytes`.
inline void handOverBytes(const std::string& key, const std::string& bytes) {
    int fd = newSegment(key, bytes.size());
    if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    close(fd);
}

// A segment of `size` bytes with `id` at its start.
inline void handOver(const std::string& key, uint64_t id, uint64_t size, mode_t mode = 0600) {
    int fd = newSegment(key, size);
    if (size >= sizeof id && pwrite(fd, &id, sizeof id, 0) != sizeof id) {
        std::abort();
    }
    fchmod(fd, mode);
    close(fd);
}

inline void remove(const std::string& key) {
    shm_unlink(key.c_str());
}

}  // namespace scrivel_test
