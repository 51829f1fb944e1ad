#include "sim-memory/CallerMemory.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QMH_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QMH_SIM_ASAN 1
#endif
#endif

namespace qmh::simmemory {
namespace {

// process_vm_readv/writev on our own process give copyin/copyout semantics: EFAULT instead of
// a fault. Where the system forbids them (some sandboxes), the bytes go through a pipe, whose
// write and read check the addresses just as well.
std::atomic<bool> gVmCallsUsable{true};

// Copies through a pipe: the kernel reads `from` and writes `to`, either failing with EFAULT
// on a page that is not there or not accessible that way.
bool copyThroughPipe(const int p[2], void* to, const void* from, size_t size) {
    const int capacity = ::fcntl(p[1], F_GETPIPE_SZ);
    const size_t chunk = capacity > 0 ? size_t(capacity) : 4096;
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t put = ::write(p[1], in + done, std::min(chunk, size - done));
        ok = put > 0;
        for (ssize_t got = 0; ok && got < put;) {
            const ssize_t n = ::read(p[0], out + done + size_t(got), size_t(put - got));
            ok = n > 0;
            got += ok ? n : 0;
        }
        done += ok ? size_t(put) : 0;
    }
    return ok;
}

// Whether [address, address + size) lies below the top of the address space; a range that
// wraps is refused before anything (the kernel, the address sanitizer) looks at it.
bool fits(uint64_t address, uint64_t size) {
    uint64_t end = 0;
    return !__builtin_add_overflow(address, size, &end);
}

bool poisoned(uint64_t address, size_t size) {
#ifdef QMH_SIM_ASAN
    return size != 0 &&
           __asan_region_is_poisoned(reinterpret_cast<void*>(address), size) != nullptr;
#else
    (void)address;
    (void)size;
    return false;
#endif
}

bool transfer(const std::vector<iovec>& local, const std::vector<iovec>& remote, bool write) {
    size_t total = 0;
    for (const iovec& v : local) {
        total += v.iov_len;
    }
    if (total == 0) {
        return true;
    }
    if (gVmCallsUsable) {
        // IOV_MAX bounds each call; go in batches.
        constexpr size_t kBatch = 512;
        for (size_t i = 0; i < local.size(); i += kBatch) {
            const size_t n = std::min(kBatch, local.size() - i);
            size_t want = 0;
            for (size_t k = 0; k < n; ++k) {
                want += local[i + k].iov_len;
            }
            const ssize_t got = write ? process_vm_writev(getpid(), &local[i], n, &remote[i], n, 0)
                                      : process_vm_readv(getpid(), &local[i], n, &remote[i], n, 0);
            if (got < 0 && (errno == ENOSYS || errno == EPERM) && i == 0) {
                gVmCallsUsable = false;
                break;
            }
            if (got < 0 || size_t(got) != want) {
                return false;
            }
        }
        if (gVmCallsUsable) {
            return true;
        }
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < local.size(); ++i) {
        ok = write ? copyThroughPipe(p, remote[i].iov_base, local[i].iov_base, local[i].iov_len)
                   : copyThroughPipe(p, local[i].iov_base, remote[i].iov_base, local[i].iov_len);
    }
    ::close(p[0]);
    ::close(p[1]);
    return ok;
}

}  // namespace

void useProcessVmCalls(bool usable) {
    gVmCallsUsable = usable;
}

bool copyFromCaller(void* out, uint64_t address, size_t size) {
    return copyRowsFromCaller(static_cast<uint8_t*>(out), address, size, size, 1);
}

bool copyRowsFromCaller(uint8_t* out, uint64_t address, uint64_t stride, size_t rowSize,
                        size_t rows) {
    if (rows == 0 || rowSize == 0) {
        return true;
    }
    if (address == 0) {
        return false;
    }
    std::vector<iovec> local(rows), remote(rows);
    for (size_t r = 0; r < rows; ++r) {
        uint64_t offset = 0;
        uint64_t at = 0;
        if (__builtin_mul_overflow(uint64_t(r), stride, &offset) ||
            __builtin_add_overflow(address, offset, &at) || !fits(at, rowSize) ||
            poisoned(at, rowSize)) {
            return false;
        }
        local[r] = {out + r * rowSize, rowSize};
        remote[r] = {reinterpret_cast<void*>(at), rowSize};
    }
    return transfer(local, remote, false);
}

bool copyToCaller(uint64_t address, const void* data, size_t size) {
    if (size == 0) {
        return true;
    }
    if (address == 0 || !fits(address, size) || poisoned(address, size)) {
        return false;
    }
    std::vector<iovec> local{{const_cast<void*>(data), size}};
    std::vector<iovec> remote{{reinterpret_cast<void*>(address), size}};
    return transfer(local, remote, true);
}

}  // namespace qmh::simmemory
