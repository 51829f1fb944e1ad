// Pixel-format codes shared by the card driver, the libraries and the programs, and the
// line sizes each format takes in memory.
#pragma once

#include <cstdint>

// A four-character code read as a big-endian number ('2vuy' is 0x32767579).
constexpr uint32_t FourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t qmhFormat8BitYUV = FourCC("2vuy");
inline constexpr uint32_t qmhFormat10BitYUV = FourCC("v210");
inline constexpr uint32_t qmhFormat8BitARGB = 32;
inline constexpr uint32_t qmhFormat8BitBGRA = FourCC("BGRA");
inline constexpr uint32_t qmhFormat10BitRGB = FourCC("r210");
inline constexpr uint32_t qmhFormat10BitRGBX = FourCC("R10b");
inline constexpr uint32_t qmhFormat10BitRGBXLE = FourCC("R10l");
inline constexpr uint32_t qmhFormat10BitRGBX_FULL = FourCC("R10B");
inline constexpr uint32_t qmhFormat10BitRGBXLE_FULL = FourCC("R10L");
inline constexpr uint32_t qmhFormat10BitYUVA = FourCC("yuvA");
inline constexpr uint32_t qmhFormat16BitYUV = FourCC("v212");
inline constexpr uint32_t qmhFormat16BitRGB = FourCC("r212");

// Bytes of one line of `width` pixels as frames of the format are allocated: 'v210' in
// whole 48-pixel blocks of 128 bytes, 'r210' in multiples of 256 bytes, '2vuy' raised to a
// multiple of 4, 6 bytes a pixel for 'r212' and 4 for the other formats.
constexpr uint64_t RowBytesForFormat(uint32_t format, uint32_t width) {
    const uint64_t w = width;
    switch (format) {
        case qmhFormat10BitYUV:
            return (w + 47) / 48 * 128;
        case qmhFormat10BitRGB:
            return (4 * w + 255) / 256 * 256;
        case qmhFormat8BitYUV:
            return (2 * w + 3) / 4 * 4;
        case qmhFormat16BitRGB:
            return 6 * w;
        default:
            return 4 * w;
    }
}

static_assert(qmhFormat8BitYUV == 0x32767579 && qmhFormat10BitYUV == 0x76323130);
static_assert(qmhFormat10BitRGB == 0x72323130 && qmhFormat10BitRGBXLE == 0x5231306C);
