// AVX2 form of the '2vuy' to 'r210' conversion: eight pixels a vector, one pixel a 32-bit
// lane, the same bytes as the SSE2 pipeline and the scalar reference. Only for processors
// with AVX2; ConvertFrameToR210 chooses it.
#pragma once

#include <cstdint>

namespace QMH::PixelConversion {

void ConvertUYVYFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height);

}  // namespace QMH::PixelConversion
