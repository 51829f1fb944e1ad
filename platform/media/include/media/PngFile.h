// Saving a picture in one of the cards' pixel formats as a PNG image, so a person can look at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmh::media {

// True for the pixel formats writePng reads: 32 (ARGB), 'BGRA', '2vuy', 'v210', 'r210'.
bool pngWritableFormat(uint32_t pixelFormat);

// Writes width x height pixels of `pixelFormat` (lines `rowBytes` apart) as an 8-bit RGB PNG
// file. The file appears whole (written beside it, then renamed) or not at all.
bool writePng(const std::string& path, uint32_t pixelFormat, uint32_t width, uint32_t height,
              const uint8_t* bytes, size_t rowBytes);

}  // namespace qmh::media
