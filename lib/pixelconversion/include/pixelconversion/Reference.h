// Plain scalar form of the conversions to 'r210', written pixel by pixel from the format
// layouts. The vector pipelines must give the same bytes.
#pragma once

#include <cstdint>

namespace QMH::PixelConversion::reference {

struct RGB10 {
    int r, g, b;
};

// One pixel of video-range Y'CbCr with `inBits` samples (8 or 10) to clamped 10-bit RGB.
// yEven and yOdd are the two lumas of the pixel's pair; `odd` selects the odd pixel's
// grouping of the partial sums.
RGB10 yCbCrToRgb(int inBits, bool odd, int cb, int yEven, int cr, int yOdd);

// The 'r210' word of a pixel (to be stored most significant byte first).
uint32_t r210Word(RGB10 rgb);

// The clamped 10-bit RGB of each pixel of one row of `width` pixels of `format` ('2vuy',
// 'v210', 32 or 'BGRA'). Returns false for any other format.
bool convertRowToRgb(uint32_t format, const uint8_t* src, uint32_t width, RGB10* out);

// Converts one row of `width` pixels of `format` ('2vuy', 'v210', 32 or 'BGRA') into
// 4 × width bytes of 'r210'. Returns false for any other format.
bool convertRow(uint32_t format, const uint8_t* src, uint32_t width, uint8_t* dst);

bool convertFrame(uint32_t format, const void* src, int32_t srcRowBytes, void* dst,
                  int32_t dstRowBytes, uint32_t width, uint32_t height);

}  // namespace QMH::PixelConversion::reference
