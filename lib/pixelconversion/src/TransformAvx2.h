// AVX2 form of the '2vuy' to 'r210' conversion: sixteen pixels a step, one 32-bit lane a
// pixel pair, the same bytes as the SSE2 pipeline and the scalar reference. Only for
// processors with AVX2; ConvertFrameToR210 chooses it.
#pragma once

#include <cstdint>

namespace QMH::PixelConversion {

void ConvertUYVYFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height);

}  // namespace QMH::PixelConversion
