// Every pixel format of the system in one table: its code, four-character name and
// diagnostic name, the bytes a row of it takes packed and as frames are allocated, how its
// samples are laid out, its range and its black. Everything else that needs one of these
// facts asks the table.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// A four-character code read as a big-endian number ('2vuy' is 0x32767579).
constexpr uint32_t fourCc(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t qmhFormat8BitYUV = fourCc("2vuy");
inline constexpr uint32_t qmhFormat10BitYUV = fourCc("v210");
inline constexpr uint32_t qmhFormat8BitARGB = 32;
inline constexpr uint32_t qmhFormat8BitBGRA = fourCc("BGRA");
inline constexpr uint32_t qmhFormat10BitRGB = fourCc("r210");
inline constexpr uint32_t qmhFormat10BitRGBX = fourCc("R10b");
inline constexpr uint32_t qmhFormat10BitRGBXLE = fourCc("R10l");
inline constexpr uint32_t qmhFormat10BitRGBX_FULL = fourCc("R10B");
inline constexpr uint32_t qmhFormat10BitRGBXLE_FULL = fourCc("R10L");
inline constexpr uint32_t qmhFormat10BitYUVA = fourCc("yuvA");
inline constexpr uint32_t qmhFormat16BitYUV = fourCc("v212");
inline constexpr uint32_t qmhFormat16BitRGB = fourCc("r212");

namespace qmh::pixelformats {

// How the samples of a line lie in memory.
enum class Layout {
    kCbYCrY8,    // '2vuy': bytes Cb Y0 Cr Y1
    kCbYCrY10,   // 'v210': three 10-bit samples a little-endian word, 6 pixels in 16 bytes
    ARGB8,       // bytes A R G B
    BGRA8,       // bytes B G R A
    RGB10,       // big-endian word: R bits 29-20, G 19-10, B 9-0
    RGBX10,      // big-endian word: R bits 31-22, G 21-12, B 11-2
    RGBX10LE,    // the same word little-endian
    kCbYCrYA10,  // little-endian word: chroma bits 0-9, luma 10-19, alpha 20-27
    kCbYCrY16,   // 16-bit little-endian samples in '2vuy' order
    RGB16,       // 16-bit little-endian samples R G B
};

enum class Range { kVideo, kFull };

// Black as an 8-byte pattern of two little-endian 32-bit words.
struct BlackPattern {
    uint32_t first;   // stored at bytes 0-3 of every 8, little-endian
    uint32_t second;  // stored at bytes 4-7
};

struct PixelFormat {
    uint32_t code;
    std::string_view fourCC;  // the four characters; empty for 32, which is no such code
    std::string_view name;    // the diagnostic name; empty for the formats without one
    // A packed line is whole groups: `groupBytes` for every `groupPixels` pixels or part.
    uint32_t groupPixels;
    uint32_t groupBytes;
    // Frames are allocated with the packed line raised to a multiple of this.
    uint32_t rowAlignment;
    // Samples in four bytes of a packed line, as a filter that widens each to 16 bits sees
    // them.
    uint32_t samplesPer4Bytes;
    Layout layout;
    Range range;
    std::optional<BlackPattern> black;
};

// clang-format off
inline constexpr std::array<PixelFormat, 12> kPixelFormats = {{
    // code                     four   name                         group  align sp4 layout
    {qmhFormat8BitYUV,          "2vuy", "qmhFormat8BitYUV",          1, 2,  4,   4, Layout::kCbYCrY8,
     Range::kVideo, BlackPattern{0x10801080, 0x10801080}},  // 80 10 80 10
    {qmhFormat10BitYUV,         "v210", "qmhFormat10BitYUV",         6, 16, 128, 3, Layout::kCbYCrY10,
     Range::kVideo, BlackPattern{0x20010200, 0x04080040}},  // Cb Cr 512, Y 64, two words of 6 pixels
    {qmhFormat8BitARGB,         "",     "qmhFormat8BitARGB",         1, 4,  1,   4, Layout::ARGB8,
     Range::kFull, BlackPattern{0x000000FF, 0x000000FF}},  // opaque: FF 00 00 00
    {qmhFormat8BitBGRA,         "BGRA", "qmhFormat8BitBGRA",         1, 4,  1,   4, Layout::BGRA8,
     Range::kFull, BlackPattern{0xFF000000, 0xFF000000}},  // 00 00 00 FF
    {qmhFormat10BitRGB,         "r210", "qmhFormat10BitRGB",         1, 4,  256, 3, Layout::RGB10,
     Range::kVideo, BlackPattern{0x40000104, 0x40000104}},  // big-endian 0x04010040
    {qmhFormat10BitRGBX,        "R10b", "qmhFormat10BitRGBX",        1, 4,  1,   3, Layout::RGBX10,
     Range::kVideo, BlackPattern{0x00010410, 0x00010410}},  // big-endian 0x10040100
    {qmhFormat10BitRGBXLE,      "R10l", "qmhFormat10BitRGBXLE",      1, 4,  1,   3, Layout::RGBX10LE,
     Range::kVideo, BlackPattern{0x10040100, 0x10040100}},  // 00 01 04 10
    {qmhFormat10BitRGBX_FULL,   "R10B", "qmhFormat10BitRGBX_FULL",   1, 4,  1,   3, Layout::RGBX10,
     Range::kFull, BlackPattern{0, 0}},
    {qmhFormat10BitRGBXLE_FULL, "R10L", "qmhFormat10BitRGBXLE_FULL", 1, 4,  1,   3, Layout::RGBX10LE,
     Range::kFull, BlackPattern{0, 0}},
    {qmhFormat10BitYUVA,        "yuvA", "",                          1, 4,  1,   3, Layout::kCbYCrYA10,
     Range::kVideo, std::nullopt},
    // 12-bit samples in 16-bit containers: black luma 0x1000, zero chroma 0x8000.
    {qmhFormat16BitYUV,         "v212", "",                          1, 4,  1,   2, Layout::kCbYCrY16,
     Range::kVideo, BlackPattern{0x10008000, 0x10008000}},  // 00 80 00 10
    {qmhFormat16BitRGB,         "r212", "",                          1, 6,  1,   2, Layout::RGB16,
     Range::kVideo, BlackPattern{0x10001000, 0x10001000}},  // 00 10 00 10
}};
// clang-format on

// The index of the row of `code` in the table, or -1 for a code that is no pixel format of
// the system. (An index rather than a pointer: usable in every constant expression.)
constexpr int indexOf(uint32_t code) {
    for (size_t i = 0; i < kPixelFormats.size(); ++i) {
        if (kPixelFormats[i].code == code) {
            return int(i);
        }
    }
    return -1;
}

// The row of `code`, or null.
inline const PixelFormat* find(uint32_t code) {
    const int i = indexOf(code);
    return i < 0 ? nullptr : &kPixelFormats[size_t(i)];
}

// Bytes of a packed line of `width` pixels: whole groups.
constexpr uint64_t packedRowBytes(const PixelFormat& f, uint64_t width) {
    return (width + f.groupPixels - 1) / f.groupPixels * f.groupBytes;
}

// Bytes of a line of `width` pixels as frames are allocated.
constexpr uint64_t allocatedRowBytes(const PixelFormat& f, uint64_t width) {
    return (packedRowBytes(f, width) + f.rowAlignment - 1) / f.rowAlignment * f.rowAlignment;
}

// Samples of a packed line of `width` pixels, each widened to 16 bits.
constexpr uint64_t rowSamples(const PixelFormat& f, uint64_t width) {
    return packedRowBytes(f, width) * f.samplesPer4Bytes / 4;
}

// The row of a format known at compile time.
template <uint32_t Code>
requires(indexOf(Code) >=
         0) inline constexpr const PixelFormat& kFormat = kPixelFormats[size_t(indexOf(Code))];

// The packed line of a format given by its code; 4 bytes a pixel for an unknown code.
constexpr uint64_t packedRowBytes(uint32_t code, uint64_t width) {
    const int i = indexOf(code);
    return i >= 0 ? packedRowBytes(kPixelFormats[size_t(i)], width) : 4 * width;
}

}  // namespace qmh::pixelformats

// Bytes of one line of `width` pixels as frames of the format are allocated; 4 a pixel for a
// code that is no format of the table.
constexpr uint64_t rowBytesForFormat(uint32_t format, uint32_t width) {
    using namespace qmh::pixelformats;
    const int i = indexOf(format);
    return i >= 0 ? allocatedRowBytes(kPixelFormats[size_t(i)], width) : 4 * uint64_t(width);
}

static_assert(qmhFormat8BitYUV == 0x32767579 && qmhFormat10BitYUV == 0x76323130);
static_assert(qmhFormat10BitRGB == 0x72323130 && qmhFormat10BitRGBXLE == 0x5231306C);
// NOLINTEND(readability-identifier-naming)
