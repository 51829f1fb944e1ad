// AVX-512 forms of conversions to 'r210', the same bytes as the AVX2 ones and the scalar
// reference. Only for processors with AVX-512 F and BW; ConvertFrameToR210 chooses them.
#pragma once

#include <cstdint>

namespace QMH::PixelConversion {

// '2vuy': thirty-two pixels a step, one 32-bit lane a pixel pair.
void convertUyvyFrameToR210Avx512(const void* source, int32_t sourceRowBytes, void* destination,
                                  int32_t destinationRowBytes, uint32_t width, uint32_t height);

// 'v210': twenty-four pixels (four blocks) a step, one 32-bit lane a pixel pair.
void convertV210FrameToR210Avx512(const void* source, int32_t sourceRowBytes, void* destination,
                                  int32_t destinationRowBytes, uint32_t width, uint32_t height);

}  // namespace QMH::PixelConversion
