#include "kernels/CpuFeatures.h"

#include <atomic>

namespace qmh::kernels {
namespace {

// Set once the features are known, so that 0 means "not yet detected".
constexpr uint32_t kDetected = 1u << 31;

std::atomic<uint32_t> sFeatures{0};

uint32_t detect() {
    __builtin_cpu_init();
    uint32_t f = 0;
    f |= __builtin_cpu_supports("sse2") ? kCpuSse2 : 0;
    f |= __builtin_cpu_supports("ssse3") ? kCpuSsse3 : 0;
    f |= __builtin_cpu_supports("avx2") ? kCpuAvx2 : 0;
    f |= __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? kCpuAvx512 : 0;
    return f;
}

}  // namespace

uint32_t detectedCpuFeatures() {
    static const uint32_t kDetected = detect();
    return kDetected;
}

uint32_t cpuFeatures() {
    uint32_t f = sFeatures.load(std::memory_order_relaxed);
    if (f == 0) {
        // A mask set meanwhile stays: only the first detection is stored.
        const uint32_t detected = detectedCpuFeatures() | kDetected;
        f = sFeatures.compare_exchange_strong(f, detected, std::memory_order_relaxed) ? detected
                                                                                      : f;
    }
    return f & ~kDetected;
}

void maskCpuFeatures(uint32_t mask) {
    sFeatures.store((detectedCpuFeatures() & mask) | kDetected, std::memory_order_relaxed);
}

}  // namespace qmh::kernels
