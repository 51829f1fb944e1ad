// The table-driven polyphase down-converters: one description per kernel, one scalar
// reference that follows the arithmetic step by step, and vector routines (SSE2, AVX2, and
// AVX-512 for the 1920x1080 sources) instantiated from the same description.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pixelformats/PixelFormats.h"

namespace qmh::kernels {

// How a line of the source and of the destination holds its samples.
enum class SampleLayout {
    kYuv8,   // '2vuy': bytes Cb Y0 Cr Y1
    kYuv10,  // 'v210': three 10-bit samples a word, in the same order
    kRgb32,  // four 8-bit channels a pixel, filtered alike
};

// The order in which a call produces its lines; the last line produced may be the one in
// whose place the scratch begins.
enum class LineOrder {
    kEvenThenOdd,          // whole picture: 0, 2, ..., then 1, 3, ...
    kFieldOddLinesFirst,   // field f: 1-f, 3-f, ...
    kFieldEvenLinesFirst,  // field f: f, f+2, ...
};

// Vertical resampling: output line L has phase p = L mod phases and block q = L div phases;
// tap k reads row rowsPerBlock*q + sources[p] + tapStep*k with weight
// coefficients[k*phases + p]. Rows outside the picture are replaced by the nearest row of
// the same parity (tapStep 2) or the first or last row (tapStep 1).
struct VerticalFilter {
    int phases;
    int rowsPerBlock;
    int taps;
    int tapStep;
    const int32_t* sources;       // VertSources
    const int16_t* coefficients;  // VertCoefficients, tap-major
};

// Horizontal resampling of each plane (luma, Cb, Cr, or each RGB channel): output n has
// phase p = n mod phases and reads inputs (n div phases)*inputsPerBlock + offset[p] + t for
// t = 0..taps-1, an input below 0 reading input 0. Each product is truncated on its own
// (floor(v*w/65536)) and the products are added in 16 bits. With shift 7 the result is
// (H + rounding) >> 7 with signed 16-bit saturation, then saturated to 0..255; with shift 0
// it is H itself.
struct HorizontalFilter {
    static constexpr int kMaxPhases = 9;
    static constexpr int kMaxTaps = 8;
    int phases;
    int inputsPerBlock;
    int taps;
    std::array<int16_t, kMaxPhases> offset;
    std::array<std::array<uint16_t, kMaxTaps>, kMaxPhases> weight;
    int16_t rounding;
    int shift;
};

enum class ColourConversion { kNone, kBt709To601 };

struct PolyphaseSpec {
    SampleLayout layout;
    int sourceWidth;  // pixels
    int sourceHeight;
    int outputWidth;  // pixels
    int lines;
    LineOrder order;
    VerticalFilter vertical;
    HorizontalFilter horizontal;
    ColourConversion colour;
    // Where the documented scratch begins, in bytes from the destination: at the start of
    // the last line produced or past the picture. It ends ScratchBytes() later.
    uint32_t scratchOffset;
};

// ---- Shared geometry -------------------------------------------------------------------

// The pixel format whose lines a layout reads and writes (RGB32 as format 32).
constexpr uint32_t formatOf(SampleLayout layout) {
    return layout == SampleLayout::kYuv10  ? qmhFormat10BitYUV
           : layout == SampleLayout::kYuv8 ? qmhFormat8BitYUV
                                           : qmhFormat8BitARGB;
}

// Bytes of a packed line.
constexpr int lineBytes(SampleLayout layout, int width) {
    return int(pixelformats::packedRowBytes(formatOf(layout), uint64_t(width)));
}

// Samples of one source row as the vertical pass sees them ('v210' rows in whole groups).
constexpr int rowSamples(SampleLayout layout, int width) {
    const int format = pixelformats::indexOf(formatOf(layout));
    return int(
        pixelformats::rowSamples(pixelformats::kPixelFormats[size_t(format)], uint64_t(width)));
}

// Source row read by tap k of output line `line`, after the replacement at the edges.
constexpr int verticalTapRow(const PolyphaseSpec& s, int line, int k) {
    const VerticalFilter& v = s.vertical;
    const int q = line / v.phases;
    const int p = line % v.phases;
    int r = v.rowsPerBlock * q + v.sources[p] + v.tapStep * k;
    const int last = s.sourceHeight - 1;
    if (v.tapStep == 2) {
        if (r < 0) {
            r &= 1;
        } else if (r > last) {
            r = ((r ^ last) & 1) != 0 ? last - 1 : last;
        }
    } else if (r < 0) {
        r = 0;
    } else if (r > last) {
        r = last;
    }
    return r;
}

constexpr int verticalWeight(const PolyphaseSpec& s, int line, int k) {
    const VerticalFilter& v = s.vertical;
    return v.coefficients[k * v.phases + line % v.phases];
}

// First input of output n of a plane, before the replacement of inputs below 0.
constexpr int horizontalFirstInput(const HorizontalFilter& h, int n) {
    return n / h.phases * h.inputsPerBlock + h.offset[size_t(n % h.phases)];
}

// Input read by tap t of output n of a plane.
constexpr int horizontalTapInput(const HorizontalFilter& h, int n, int t) {
    const int i = horizontalFirstInput(h, n) + t;
    return i < 0 ? 0 : i;
}

// Output line produced i-th by a call (i counts from 0); -1 past the last.
constexpr int nthLine(const PolyphaseSpec& s, int field, int i) {
    int line = -1;
    switch (s.order) {
        case LineOrder::kEvenThenOdd: {
            const int evens = (s.lines + 1) / 2;
            line = i < evens ? 2 * i : 2 * (i - evens) + 1;
            break;
        }
        case LineOrder::kFieldOddLinesFirst:
            line = 1 - field + 2 * i;
            break;
        case LineOrder::kFieldEvenLinesFirst:
            line = field + 2 * i;
            break;
    }
    return line >= 0 && line < s.lines ? line : -1;
}

// BT.709 to BT.601 on one 4:2:2 pair in signed 32-bit integers with an arithmetic shift.
struct ColourForm {
    int32_t yOffset, cbOffset, crOffset;
    int32_t maximum;
};
inline constexpr ColourForm kColour8 = {-602103, 261525, 194954, 255};
inline constexpr ColourForm kColour10 = {-2432987, 1021525, 755241, 1019};

// The Cb and Cr multipliers below as the halves of a 32-bit lane (Cb low), for the vector forms'
// multiply-adds of (Cb, Cr) pairs: the luma's chroma terms, Cb's and Cr's.
constexpr int32_t pairFactors(int16_t cb, int16_t cr) {
    return int32_t(uint32_t(uint16_t(cr)) << 16 | uint16_t(cb));
}
inline constexpr int32_t kLumaChromaFactors = pairFactors(1627, 3141);
inline constexpr int32_t kCbFactors = pairFactors(16218, -1813);
inline constexpr int32_t kCrFactors = pairFactors(-1187, 16112);

constexpr int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

constexpr int32_t colourY(const ColourForm& f, int32_t y, int32_t cb, int32_t cr) {
    return clamp((16384 * y + 1627 * cb + 3141 * cr + f.yOffset) >> 14, 0, f.maximum);
}
constexpr int32_t colourCb(const ColourForm& f, int32_t cb, int32_t cr) {
    return clamp((16218 * cb - 1813 * cr + f.cbOffset) >> 14, 0, f.maximum);
}
constexpr int32_t colourCr(const ColourForm& f, int32_t cb, int32_t cr) {
    return clamp((-1187 * cb + 16112 * cr + f.crOffset) >> 14, 0, f.maximum);
}

// Builds a tap-major VertCoefficients table from rows of weights listed phase by phase.
template <int Phases, int Taps>
constexpr std::array<int16_t, Phases * Taps> tapMajor(const int16_t (&byPhase)[Phases][Taps]) {
    std::array<int16_t, Phases * Taps> out{};
    for (int p = 0; p < Phases; ++p) {
        for (int k = 0; k < Taps; ++k) {
            out[size_t(k * Phases + p)] = byPhase[p][k];
        }
    }
    return out;
}

// ---- The two implementations -----------------------------------------------------------

// Literal scalar form of the arithmetic: the row buffer, then each output sample summed
// from the row-buffer samples its taps read.
void polyphaseReference(const PolyphaseSpec& spec, const void* source, void* destination,
                        int32_t srcRowBytes, int32_t field);

// Bytes of a packed output picture.
constexpr uint32_t pictureBytes(const PolyphaseSpec& s) {
    return uint32_t(lineBytes(s.layout, s.outputWidth)) * uint32_t(s.lines);
}

// Bytes of the documented scratch: the vertically filtered picture samples of a source row
// and one plane a horizontal tap of the output line, all as 16-bit samples (a 'v210' row's
// samples past the picture run into the first plane).
constexpr uint32_t scratchBytes(const PolyphaseSpec& s) {
    const int pictureSamples = (s.layout == SampleLayout::kRgb32 ? 4 : 2) * s.sourceWidth;
    return uint32_t(2 * (pictureSamples + s.horizontal.taps * rowSamples(s.layout, s.outputWidth)));
}

// Bytes from the destination that a call may write: up to the end of the documented scratch.
constexpr uint32_t destinationBytes(const PolyphaseSpec& s) {
    return s.scratchOffset + scratchBytes(s);
}

// Where a call's scratch really begins. A field call never uses a picture line as scratch:
// the line may belong to the other field, written by the other call. Its scratch starts past
// the picture and ends where the documented one does, so callers' buffers stay sufficient.
constexpr uint32_t scratchStart(const PolyphaseSpec& s) {
    return s.order != LineOrder::kEvenThenOdd && s.scratchOffset < pictureBytes(s)
               ? pictureBytes(s)
               : s.scratchOffset;
}
constexpr uint32_t usableScratchBytes(const PolyphaseSpec& s) {
    return destinationBytes(s) - scratchStart(s);
}

// Scratch of the reference: the row buffer, then the 16-bit results of a line, which must
// lie past the picture.
constexpr uint32_t referenceResults(const PolyphaseSpec& s) {
    return scratchStart(s) + uint32_t(2 * rowSamples(s.layout, s.sourceWidth));
}
constexpr uint32_t referenceScratchBytes(const PolyphaseSpec& s) {
    return referenceResults(s) - scratchStart(s) +
           uint32_t(2 * (s.layout == SampleLayout::kRgb32 ? 4 : 2) * s.outputWidth);
}

}  // namespace qmh::kernels
