// Shared helpers of the pixel-conversion tests: the four source formats as one table,
// buffers fenced by inaccessible pages, and conversion by format code.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hardware/PixelFormats.h"
#include "pixelconversion/Transform.h"

namespace QMH::PixelConversion::Testing {

struct SourceFormat {
    const char* name;
    uint32_t code;
    unsigned pixelsPerStep;
};

inline const SourceFormat kSourceFormats[] = {
    {"2vuy", qmhFormat8BitYUV, 8},
    {"v210", qmhFormat10BitYUV, 12},
    {"ARGB", qmhFormat8BitARGB, 4},
    {"BGRA", qmhFormat8BitBGRA, 8},
};

// Bytes that `width` pixels take in a source row (whole blocks for 'v210').
inline uint32_t SourcePixelBytes(uint32_t format, uint32_t width) {
    switch (format) {
        case qmhFormat8BitYUV:
            return 2 * width;
        case qmhFormat10BitYUV:
            return 16 * ((width + 5) / 6);
        default:
            return 4 * width;
    }
}

// Converts through FrameTransform, as a caller does.
inline void Convert(uint32_t format, const void* src, int32_t srcRowBytes, void* dst,
                    int32_t dstRowBytes, uint32_t width, uint32_t height) {
    if (!ConvertFrameToR210(format, src, width, height, srcRowBytes, dst, dstRowBytes)) {
        throw std::invalid_argument("not a source format");
    }
}

inline unsigned SelectVariant(uint32_t format, const void* src, int32_t srcRowBytes,
                              const void* dst, int32_t dstRowBytes, uint32_t width) {
    switch (format) {
        case qmhFormat8BitYUV:
            return FrameTransform<UYVYToR210>::SelectVariant(src, srcRowBytes, dst, dstRowBytes,
                                                             width);
        case qmhFormat10BitYUV:
            return FrameTransform<V210ToR210>::SelectVariant(src, srcRowBytes, dst, dstRowBytes,
                                                             width);
        case qmhFormat8BitARGB:
            return FrameTransform<ARGBToR210>::SelectVariant(src, srcRowBytes, dst, dstRowBytes,
                                                             width);
        default:
            return FrameTransform<BGRAToR210>::SelectVariant(src, srcRowBytes, dst, dstRowBytes,
                                                             width);
    }
}

// A buffer whose bytes end right before an inaccessible page and begin right after one
// (when `flushStart`), so any access outside it faults.
class GuardedBuffer {
public:
    GuardedBuffer(std::size_t size, bool flushStart = false) : mSize(size) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        mDataPages = (size + page - 1) / page * page;
        mMapped = 2 * page + mDataPages;
        void* base = mmap(nullptr, mMapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        mBase = static_cast<uint8_t*>(base);
        if (mprotect(mBase + page, mDataPages, PROT_READ | PROT_WRITE) != 0) {
            munmap(mBase, mMapped);
            throw std::runtime_error("mprotect failed");
        }
        mData = flushStart ? mBase + page : mBase + page + mDataPages - size;
    }
    ~GuardedBuffer() { munmap(mBase, mMapped); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return mData; }
    std::size_t size() const { return mSize; }

private:
    std::size_t mSize, mDataPages = 0, mMapped = 0;
    uint8_t* mBase = nullptr;
    uint8_t* mData = nullptr;
};

inline void FillRandom(uint8_t* p, std::size_t n, std::mt19937& rng) {
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = uint8_t(rng());
    }
}

// Reference bytes of a whole frame with rows of 4 × width.
std::vector<uint8_t> ReferenceFrame(uint32_t format, const void* src, int32_t srcRowBytes,
                                    uint32_t width, uint32_t height);

}  // namespace QMH::PixelConversion::Testing
