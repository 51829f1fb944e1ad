// Stores of 32 bytes that bypass the caches where the destination allows: a converted picture
// goes to the card, not back through this core, and streamed lines take no reads of the
// lines they fill. Rows 32-byte aligned take one store, rows 16-byte aligned two, others the
// ordinary store. A kernel that streamed fences once before it returns.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace qmh::kernels {

enum class RowStores { kOrdinary, kStream16, kStream32 };

inline RowStores rowStoresFor(const void* row) {
    const auto p = reinterpret_cast<uintptr_t>(row);
    return p % 32 == 0   ? RowStores::kStream32
           : p % 16 == 0 ? RowStores::kStream16
                         : RowStores::kOrdinary;
}

// `p` has the alignment of the row the kind was chosen for (an offset of a multiple of 32).
[[gnu::target("avx2"), gnu::always_inline]] inline void store32(uint8_t* p, __m256i v,
                                                                RowStores kind) {
    switch (kind) {
        case RowStores::kStream32:
            _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
            break;
        case RowStores::kStream16:
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
            _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(v, 1));
            break;
        case RowStores::kOrdinary:
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
            break;
    }
}

}  // namespace qmh::kernels
