// Black of each pixel format as an 8-byte pattern of two little-endian 32-bit words, in the
// line layouts of PixelFormats.h. One table for every writer of black: the capture black-out of
// the driver access library and the frame output pipeline's black fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "hardware/PixelFormats.h"

struct BlackPattern {
    uint32_t first;   // stored at bytes 0-3 of every 8, little-endian
    uint32_t second;  // stored at bytes 4-7
};

// The pattern of `format`, or nothing for a format without one ('yuvA' and unknown codes).
//
// 'v212' and 'r212' hold 12-bit samples in 16-bit little-endian containers, in the sample order
// of '2vuy' (Cb, Y, Cr, Y) for 'v212': black luma 0x1000, zero chroma 0x8000.
constexpr std::optional<BlackPattern> BlackPatternFor(uint32_t format) {
    switch (format) {
        case qmhFormat8BitYUV:  // Cb 128, Y 16: 80 10 80 10
            return BlackPattern{0x10801080, 0x10801080};
        case qmhFormat10BitYUV:  // Cb Cr 512, Y 64, two words of a 6-pixel group
            return BlackPattern{0x20010200, 0x04080040};
        case qmhFormat8BitARGB:  // opaque black: FF 00 00 00
            return BlackPattern{0x000000FF, 0x000000FF};
        case qmhFormat8BitBGRA:  // 00 00 00 FF
            return BlackPattern{0xFF000000, 0xFF000000};
        case qmhFormat10BitRGB:  // big-endian 0x04010040: 04 01 00 40
            return BlackPattern{0x40000104, 0x40000104};
        case qmhFormat10BitRGBX:  // big-endian 0x10040100: 10 04 01 00
            return BlackPattern{0x00010410, 0x00010410};
        case qmhFormat10BitRGBXLE:  // 00 01 04 10
            return BlackPattern{0x10040100, 0x10040100};
        case qmhFormat10BitRGBX_FULL:
        case qmhFormat10BitRGBXLE_FULL:
            return BlackPattern{0, 0};
        case qmhFormat16BitYUV:  // 00 80 00 10
            return BlackPattern{0x10008000, 0x10008000};
        case qmhFormat16BitRGB:  // 00 10 00 10
            return BlackPattern{0x10001000, 0x10001000};
        default:
            return std::nullopt;
    }
}

// Writes the pattern of `format` over the first byteCount / 8 x 8 bytes of `buffer`; the last
// byteCount % 8 bytes are left. A format without a pattern writes nothing.
inline void FillBlack(void* buffer, size_t byteCount, uint32_t format) {
    const std::optional<BlackPattern> pattern = BlackPatternFor(format);
    if (!pattern) {
        return;
    }
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(pattern->first >> (8 * i));
        bytes[4 + i] = uint8_t(pattern->second >> (8 * i));
    }
    auto* out = static_cast<uint8_t*>(buffer);
    const size_t pairs = byteCount / 8;
    for (size_t i = 0; i < pairs; ++i) {
        std::memcpy(out + 8 * i, bytes, 8);
    }
}
