#pragma once
// Descriptors of each kind a frame may carry, for the tests and the fuzz harness.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qmh::xpc::testing {

enum class FdKind { kSealed, kUnsealed, kShort, kPipe, kFile };

// A new descriptor of that kind, `size` bytes where it has a size (kShort: one page less).
inline int makeFd(FdKind kind, std::uint64_t size) {
    switch (kind) {
        case FdKind::kSealed:
        case FdKind::kUnsealed:
        case FdKind::kShort: {
            int fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            const std::uint64_t n = kind == FdKind::kShort ? (size > 4096 ? size - 4096 : 0) : size;
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(n)) != 0) {
                std::abort();
            }
            if (kind != FdKind::kUnsealed && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
                std::abort();
            }
            return fd;
        }
        case FdKind::kPipe: {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) {
                std::abort();
            }
            ::close(p[1]);
            return p[0];
        }
        case FdKind::kFile: {
            char path[] = "/tmp/xpc-test-XXXXXX";
            int fd = ::mkostemp(path, O_CLOEXEC);
            if (fd < 0) {
                std::abort();
            }
            ::unlink(path);
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                std::abort();
            }
            return fd;
        }
    }
    return -1;
}

inline bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace qmh::xpc::testing
