// How the AVX2 conversions to 'r210' store a frame: whole vectors streamed past the caches
// where every row allows it, ordinary stores where it does not.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernels/StreamingStores.h"

namespace QMH::PixelConversion {

template <qmh::kernels::RowStores Kind>
using StoresOf = std::integral_constant<qmh::kernels::RowStores, Kind>;

// Converts each row of a frame by `row(StoresOf<kind>, head, source row, destination row)`,
// the stores chosen by the destination's alignment: `head` (a bool constant) asks a row
// starting 16 bytes past a 32-byte boundary to write its first four pixels alone, so that the
// vectors after them are aligned; only rows of `headWidth` pixels or more are asked. Streamed
// stores are weakly ordered, so fenced before the frame is handed on.
template <class Row>
[[gnu::target("avx2")]] void convertRows(const void* source, int32_t sourceRowBytes,
                                         void* destination, int32_t destinationRowBytes,
                                         uint32_t width, uint32_t height, uint32_t headWidth,
                                         Row row) {
    using qmh::kernels::RowStores;
    if (width == 0 || height == 0) {
        return;
    }
    const auto rows = [&](auto kind, auto head) {
        for (uint32_t y = 0; y < height; ++y) {
            row(kind, head,
                static_cast<const uint8_t*>(source) + std::ptrdiff_t(y) * sourceRowBytes,
                static_cast<uint8_t*>(destination) + std::ptrdiff_t(y) * destinationRowBytes);
        }
    };
    const auto start = reinterpret_cast<uintptr_t>(destination);
    const bool rows32 = destinationRowBytes % 32 == 0;
    if (rows32 && start % 32 == 0) {
        rows(StoresOf<RowStores::kStream32>{}, std::false_type{});
    } else if (rows32 && start % 32 == 16 && width >= headWidth) {
        rows(StoresOf<RowStores::kStream32>{}, std::true_type{});
    } else if (((start | uint32_t(destinationRowBytes)) % 16) == 0) {
        rows(StoresOf<RowStores::kStream16>{}, std::false_type{});
    } else {
        rows(StoresOf<RowStores::kOrdinary>{}, std::false_type{});
        return;
    }
    _mm_sfence();
}

}  // namespace QMH::PixelConversion
