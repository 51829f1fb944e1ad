// Shared helpers of the pixel-conversion tests: the four source formats as one table,
// buffers fenced by inaccessible pages, and conversion by format code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "harness/VectorHarness.h"
#include "kernels/CpuFeatures.h"
#include "pixelconversion/Transform.h"
#include "pixelformats/PixelFormats.h"
// The stages themselves, for the tests of their arithmetic.
#include "Stages.h"

namespace QMH::PixelConversion::testing {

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
inline uint32_t sourcePixelBytes(uint32_t format, uint32_t width) {
    return uint32_t(qmh::pixelformats::packedRowBytes(format, width));
}

// Converts through FrameTransform, as a caller does.
inline void convert(uint32_t format, const void* src, int32_t srcRowBytes, void* dst,
                    int32_t dstRowBytes, uint32_t width, uint32_t height) {
    if (!convertFrameToR210(format, src, width, height, srcRowBytes, dst, dstRowBytes)) {
        throw std::invalid_argument("not a source format");
    }
}

inline unsigned selectVariant(uint32_t format, const void* src, int32_t srcRowBytes,
                              const void* dst, int32_t dstRowBytes, uint32_t width) {
    switch (format) {
        case qmhFormat8BitYUV:
            return FrameTransform<UYVYToR210>::selectVariant(src, srcRowBytes, dst, dstRowBytes,
                                                             width);
        case qmhFormat10BitYUV:
            return FrameTransform<V210ToR210>::selectVariant(src, srcRowBytes, dst, dstRowBytes,
                                                             width);
        case qmhFormat8BitARGB:
            return FrameTransform<ARGBToR210>::selectVariant(src, srcRowBytes, dst, dstRowBytes,
                                                             width);
        default:
            return FrameTransform<BGRAToR210>::selectVariant(src, srcRowBytes, dst, dstRowBytes,
                                                             width);
    }
}

// Runs `test` with the processor features masked to none, SSE2, SSE2 and SSSE3, then all
// (each form the processor has takes its turn), and unmasks them after.
template <class Test>
void underEachCpuMask(Test test) {
    using namespace qmh::kernels;
    const std::pair<const char*, uint32_t> masks[] = {{"no features", 0},
                                                      {"SSE2", kCpuSse2},
                                                      {"SSSE3", kCpuSse2 | kCpuSsse3},
                                                      {"AVX2", kCpuSse2 | kCpuSsse3 | kCpuAvx2},
                                                      {"all", ~0u}};
    for (const auto& [name, mask] : masks) {
        maskCpuFeatures(mask);
        test(name);
    }
    maskCpuFeatures(~0u);
}

// Buffers fenced by inaccessible pages, as the kernels' tests use them.
using qmh::testing::GuardedBuffer;

inline void fillRandom(uint8_t* p, std::size_t n, std::mt19937& rng) {
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = uint8_t(rng());
    }
}

// Reference bytes of a whole frame with rows of 4 × width.
std::vector<uint8_t> referenceFrame(uint32_t format, const void* src, int32_t srcRowBytes,
                                    uint32_t width, uint32_t height);

}  // namespace QMH::PixelConversion::testing
