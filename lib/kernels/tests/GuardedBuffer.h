// A buffer that ends at an inaccessible page, for tests of code that must stay inside its
// buffers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace qmh::kernels::testing {

// `size` bytes that end exactly where an inaccessible page begins; optionally made
// read-only once filled. The start is `size` bytes before the guard, so it is 16-byte
// aligned when `size` is a multiple of 16.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size) : size_(size) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        dataPages_ = (size + page - 1) / page * page;
        mapped_ = dataPages_ + page;
        base_ = static_cast<std::uint8_t*>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        if (mprotect(base_ + dataPages_, page, PROT_NONE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* data() { return base_ + dataPages_ - size_; }
    std::size_t size() const { return size_; }
    void MakeReadOnly() {
        if (mprotect(base_, dataPages_, PROT_READ) != 0) {
            throw std::runtime_error("mprotect failed");
        }
    }

private:
    std::size_t size_;
    std::size_t dataPages_ = 0;
    std::size_t mapped_ = 0;
    std::uint8_t* base_ = nullptr;
};

}  // namespace qmh::kernels::testing
