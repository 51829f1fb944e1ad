// What the differential tests of vector code share (the kernels' and the pixel
// conversions'): buffers fenced by inaccessible pages, aligned heap bytes, and a comparison
// of a vector result with its scalar reference that names the first differing byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qmh::testing {

// `size` bytes between two inaccessible pages: they end exactly where the second begins, or
// (`flushStart`) begin exactly where the first ends. Ending at the page, the start is
// 16-byte aligned when `size` is a multiple of 16. Optionally made read-only once filled.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size, bool flushStart = false) : size_(size) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        dataPages_ = (size + page - 1) / page * page;
        mapped_ = 2 * page + dataPages_;
        void* base = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        base_ = static_cast<uint8_t*>(base);
        if (mprotect(base_ + page, dataPages_, PROT_READ | PROT_WRITE) != 0) {
            munmap(base_, mapped_);
            throw std::runtime_error("mprotect failed");
        }
        pages_ = base_ + page;
        data_ = flushStart ? pages_ : pages_ + dataPages_ - size;
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    void makeReadOnly() {
        if (mprotect(pages_, dataPages_, PROT_READ) != 0) {
            throw std::runtime_error("mprotect failed");
        }
    }

private:
    size_t size_;
    size_t dataPages_ = 0;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* pages_ = nullptr;
    uint8_t* data_ = nullptr;
};

// 16-byte aligned heap bytes, filled with `fill`.
class AlignedBytes {
public:
    explicit AlignedBytes(size_t size, uint8_t fill = 0xA5) : bytes_(size + 16, fill) {}
    uint8_t* data() {
        const auto p = reinterpret_cast<uintptr_t>(bytes_.data());
        return bytes_.data() + ((16 - p % 16) % 16);
    }

private:
    std::vector<uint8_t> bytes_;
};

// The first `bytes` bytes of `rows` rows, `stride` bytes apart, equal in both pictures.
inline ::testing::AssertionResult sameRows(const uint8_t* reference, const uint8_t* actual,
                                           size_t rows, size_t stride, size_t bytes) {
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* e = reference + row * stride;
        const uint8_t* a = actual + row * stride;
        for (size_t x = 0; x < bytes; ++x) {
            if (e[x] != a[x]) {
                return ::testing::AssertionFailure()
                       << "line " << row << " byte " << x << ": reference " << int(e[x])
                       << ", vector " << int(a[x]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qmh::testing
