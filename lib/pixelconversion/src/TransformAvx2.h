// AVX2 forms of conversions to 'r210', the same bytes as the SSE2 pipelines and the scalar
// reference. Only for processors with AVX2; ConvertFrameToR210 chooses them.
#pragma once

#include <cstdint>

namespace QMH::PixelConversion {

// '2vuy': sixteen pixels a step, one 32-bit lane a pixel pair.
void convertUyvyFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height);
// Pixels `from` (a multiple of 16 below `width`) to the end of one row, ordinary stores.
void convertUyvyRowToR210Avx2(const uint8_t* source, uint8_t* destination, uint32_t width,
                              uint32_t from);

// 'v210': twelve pixels (two blocks) a step, one 32-bit lane a pixel pair.
void convertV210FrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height);
// Pixels `from` (a multiple of 12 below `width`) to the end of one row.
void convertV210RowToR210Avx2(const uint8_t* source, uint8_t* destination, uint32_t width,
                              uint32_t from);

// ARGB and 'BGRA': eight pixels a step, one 32-bit lane a pixel.
void convertArgbFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height);
void convertBgraFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height);

}  // namespace QMH::PixelConversion
