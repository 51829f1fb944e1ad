/*
 * Runs the scalar reference conversion into a new buffer of 4 × width bytes a row with no padding,
 * and throws std::invalid_argument when that conversion returns false.
 */
#include "ConversionTestSupport.h"

#include "pixelconversion/Reference.h"

namespace QMH::PixelConversion::testing {

std::vector<uint8_t> referenceFrame(uint32_t format, const void* src, int32_t srcRowBytes,
                                    uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(std::size_t(4) * width * height);
    if (!reference::convertFrame(format, src, srcRowBytes, out.data(), int32_t(4 * width), width,
                                 height)) {
        throw std::invalid_argument("not a source format");
    }
    return out;
}

}  // namespace QMH::PixelConversion::testing
