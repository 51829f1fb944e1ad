// Scalar form of the polyphase down-converters, written step by step as the arithmetic is
// defined: each product formed on its own, 16-bit sums, the stated rounding constants and
// saturations. The vector code is checked against it bit for bit. The gather reads each
// tap's sample straight from the row buffer rather than copying it to a plane first, so the
// reference needs less scratch than the documented layout.
#include <cstddef>
#include <cstring>

#include "Polyphase.h"

namespace qmh::kernels {
namespace {

uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void store16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
uint32_t loadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void storeLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Sample i of a source row, widened to 16 bits.
uint16_t sourceSample(SampleLayout layout, const uint8_t* row, int i) {
    if (layout != SampleLayout::kYuv10) {
        return row[i];
    }
    const uint32_t word = loadLE32(row + 4 * (i / 3));
    return uint16_t((word >> (10 * (i % 3))) & 0x3FF);
}

// Plane of output sample j and where input i of that plane lies in the row buffer.
struct PlaneOf {
    int index;     // output index within its plane
    int position;  // row-buffer sample of input 0
    int stride;    // row-buffer samples from one input to the next
};
PlaneOf planeOfSample(SampleLayout layout, int j) {
    if (layout == SampleLayout::kRgb32) {
        return {j >> 2, j & 3, 4};  // channel j mod 4 of pixel j div 4
    }
    if (j & 1) {
        return {j >> 1, 1, 2};  // luma
    }
    return {j >> 2, j & 2, 4};  // Cb (j mod 4 = 0) or Cr (j mod 4 = 2)
}

// Gather and filter of output sample j: each tap's row-buffer sample times its weight,
// each product truncated on its own, the products added in 16 bits.
uint16_t horizontalSum(SampleLayout layout, const HorizontalFilter& h, const uint8_t* rowBuffer,
                       int j) {
    const PlaneOf plane = planeOfSample(layout, j);
    const int phase = plane.index % h.phases;
    uint16_t sum = 0;
    for (int t = 0; t < h.taps; ++t) {
        const int input = horizontalTapInput(h, plane.index, t);
        const uint32_t v = load16(rowBuffer + 2 * (plane.position + plane.stride * input));
        const uint32_t w = h.weight[size_t(phase)][size_t(t)];
        sum = uint16_t(sum + uint16_t((v * w) >> 16));
    }
    return sum;
}

uint8_t round8(const HorizontalFilter& h, uint16_t sum) {
    const int32_t rounded = clamp(int32_t(int16_t(sum)) + h.rounding, -32768, 32767);
    return uint8_t(clamp(rounded >> h.shift, 0, 255));
}

}  // namespace

void polyphaseReference(const PolyphaseSpec& s, const void* source, void* destination,
                        int32_t srcRowBytes, int32_t field) {
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const HorizontalFilter& h = s.horizontal;
    const bool rgb = s.layout == SampleLayout::kRgb32;
    const int outLineBytes = lineBytes(s.layout, s.outputWidth);
    const int srcRowSamples = rowSamples(s.layout, s.sourceWidth);
    const int outSamples = rgb ? 4 * s.outputWidth : 2 * s.outputWidth;

    // Scratch: the row buffer, then the 16-bit results of the line.
    uint8_t* rowBuffer = dst + scratchStart(s);
    uint8_t* result = rowBuffer + 2 * srcRowSamples;

    for (int i = 0;; ++i) {
        const int line = nthLine(s, field, i);
        if (line < 0) {
            break;
        }

        // 1. Vertical pass: V[x] = sum of weight * sample, 16-bit products, unsigned 16-bit
        //    saturating sum.
        const uint8_t* rows[16];
        uint32_t weights[16];
        for (int k = 0; k < s.vertical.taps; ++k) {
            rows[k] = src + ptrdiff_t(verticalTapRow(s, line, k)) * srcRowBytes;
            weights[k] = uint32_t(verticalWeight(s, line, k));
        }
        for (int x = 0; x < srcRowSamples; ++x) {
            uint32_t sum = 0;
            for (int k = 0; k < s.vertical.taps; ++k) {
                const uint16_t product = uint16_t(weights[k] * sourceSample(s.layout, rows[k], x));
                sum = sum + product > 0xFFFF ? 0xFFFF : sum + product;
            }
            store16(rowBuffer + 2 * x, uint16_t(sum));
        }

        // 2. Gather and 3. horizontal filter, as 16-bit results beside the row buffer (the
        //    line itself may lie over the row buffer); 8-bit results rounded and saturated.
        for (int j = 0; j < outSamples; ++j) {
            const uint16_t sum = horizontalSum(s.layout, h, rowBuffer, j);
            store16(result + 2 * j, s.layout == SampleLayout::kYuv10 ? sum : round8(h, sum));
        }

        // 4. Colour conversion in place, the results taken as signed 16-bit values.
        if (s.colour == ColourConversion::kBt709To601) {
            const ColourForm& form = s.layout == SampleLayout::kYuv10 ? kColour10 : kColour8;
            for (int j = 0; j < outSamples; j += 4) {
                const int32_t cb = int16_t(load16(result + 2 * j));
                const int32_t y0 = int16_t(load16(result + 2 * j + 2));
                const int32_t cr = int16_t(load16(result + 2 * j + 4));
                const int32_t y1 = int16_t(load16(result + 2 * j + 6));
                store16(result + 2 * j, uint16_t(colourCb(form, cb, cr)));
                store16(result + 2 * j + 2, uint16_t(colourY(form, y0, cb, cr)));
                store16(result + 2 * j + 4, uint16_t(colourCr(form, cb, cr)));
                store16(result + 2 * j + 6, uint16_t(colourY(form, y1, cb, cr)));
            }
        }

        // 5. Store: bytes, or three samples a 'v210' word.
        uint8_t* out = dst + ptrdiff_t(line) * outLineBytes;
        if (s.layout != SampleLayout::kYuv10) {
            for (int j = 0; j < outSamples; ++j) {
                out[j] = uint8_t(load16(result + 2 * j));
            }
        } else {
            for (int w = 0; w < outSamples / 3; ++w) {
                const uint32_t s0 = load16(result + 6 * w) & 0x3FF;
                const uint32_t s1 = load16(result + 6 * w + 2) & 0x3FF;
                const uint32_t s2 = load16(result + 6 * w + 4) & 0x3FF;
                storeLE32(out + 4 * w, s0 | s1 << 10 | s2 << 20);
            }
        }
    }
}

}  // namespace qmh::kernels
