// The processor features the kernels' vector paths need, detected once and kept. Each
// exported kernel runs the best path the features allow; a test or benchmark can mask
// features off to force a slower path (with none left, the scalar reference runs).
#pragma once

#include <cstdint>

namespace qmh::kernels {

// One vector path of a kernel, named after its instruction set.
enum class VectorPath { kSse2, kSsse3, kAvx2, kAvx512 };
inline constexpr int kVectorPathCount = 4;

inline constexpr uint32_t kCpuSse2 = 1u << 0;
inline constexpr uint32_t kCpuSsse3 = 1u << 1;
inline constexpr uint32_t kCpuAvx2 = 1u << 2;
// AVX-512 F and BW, with the operating system saving their registers.
inline constexpr uint32_t kCpuAvx512 = 1u << 3;

constexpr uint32_t featureOf(VectorPath path) {
    return path == VectorPath::kAvx512  ? kCpuAvx512
           : path == VectorPath::kAvx2  ? kCpuAvx2
           : path == VectorPath::kSsse3 ? kCpuSsse3
                                        : kCpuSse2;
}

// The features of this processor, less the masked ones.
uint32_t cpuFeatures();

// Keeps only the features in `mask` (all of them again with ~0u). For tests and benchmarks.
void maskCpuFeatures(uint32_t mask);

// The features of this processor, whatever the mask.
uint32_t detectedCpuFeatures();

}  // namespace qmh::kernels
