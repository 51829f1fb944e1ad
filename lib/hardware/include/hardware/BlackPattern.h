// Black of each pixel format as an 8-byte pattern of two little-endian 32-bit words, from the
// pixel-format table. One table for every writer of black: the capture black-out of
// the driver access library and the frame output pipeline's black fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "hardware/PixelFormats.h"

using BlackPattern = qmh::pixelformats::BlackPattern;

// The pattern of `format`, or nothing for a format without one ('yuvA' and unknown codes).
constexpr std::optional<BlackPattern> blackPatternFor(uint32_t format) {
    const int i = qmh::pixelformats::indexOf(format);
    return i >= 0 ? qmh::pixelformats::kPixelFormats[size_t(i)].black : std::nullopt;
}

// Writes the pattern of `format` over the first byteCount / 8 x 8 bytes of `buffer`; the last
// byteCount % 8 bytes are left. A format without a pattern writes nothing.
inline void fillBlack(void* buffer, size_t byteCount, uint32_t format) {
    const std::optional<BlackPattern> pattern = blackPatternFor(format);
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
