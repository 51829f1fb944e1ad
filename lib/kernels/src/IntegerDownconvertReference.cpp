// Scalar form of the integer-weight down-converters, step by step: weighted byte sums, the
// colour matrix in 32-bit integers with an arithmetic shift and 16-bit saturation, the
// intermediate row in the destination, and the horizontal sums shifted once. The SSE2
// routine is checked against it bit for bit.
#include <cstddef>
#include <cstring>

#include "IntegerDownconvert.h"

namespace qmh::kernels::integer {
namespace {

// Where value i of each sequence lies in the intermediate row (16-bit units): groups of 8
// source pixels hold their 8 luma values, then 4 Cb, then 4 Cr.
int lumaAt(int i) {
    return 16 * (i / 8) + i % 8;
}
int cbAt(int i) {
    return 16 * (i / 4) + 8 + i % 4;
}
int crAt(int i) {
    return 16 * (i / 4) + 12 + i % 4;
}

uint16_t load16(const uint8_t* row, int at) {
    uint16_t v;
    std::memcpy(&v, row + 2 * at, 2);
    return v;
}
void store16(uint8_t* row, int at, uint16_t v) {
    std::memcpy(row + 2 * at, &v, 2);
}

// Saturated to int16, then offset into 0..65535.
uint16_t toUnsigned(int32_t v) {
    return uint16_t(clamp(v, -32768, 32767) + 32768);
}

// Output sample n of a sequence of `at`-placed values.
template <class At>
uint8_t resample(const Resampler& h, const uint8_t* row, At at, int n) {
    const int block = n / h.outputs;
    const Resampler::Output& o = h.out[size_t(n % h.outputs)];
    uint32_t sum = 0;
    for (int t = 0; t < Resampler::kTaps; ++t) {
        if (o.weight[size_t(t)] != 0) {
            sum += uint32_t(o.weight[size_t(t)]) * load16(row, at(block * h.inputs + o.first + t));
        }
    }
    return uint8_t(sum >> (8 + h.shift));
}

}  // namespace

void reference(const Spec& s, const void* source, void* destination, int32_t srcRowBytes,
               int32_t field) {
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const ColourSet& c = *s.colour;
    for (int i = 0;; ++i) {
        const int line = nthLine(s, field, i);
        if (line < 0) {
            return;
        }
        int rows[kMaxTaps], weights[kMaxTaps];
        const int taps = lineTaps(s, line, rows, weights);
        uint8_t* row = dst + intermediateOffset(s, line);

        // 1. and 2. Weighted sums of each pixel pair's bytes, then the colour matrix.
        for (int pair = 0; pair < s.sourceWidth / 2; ++pair) {
            int32_t v[4] = {0, 0, 0, 0};  // Cb, Y0, Cr, Y1
            for (int k = 0; k < taps; ++k) {
                const uint8_t* p = src + ptrdiff_t(rows[k]) * srcRowBytes + 4 * pair;
                for (int b = 0; b < 4; ++b) {
                    v[b] += weights[k] * p[b];
                }
            }
            const int32_t cb = v[0], cr = v[2];
            for (int b : {1, 3}) {
                const int32_t y = (c.g * v[b] + c.a * cb + c.b * cr + c.oy) >> c.shift;
                store16(row, lumaAt(2 * pair + b / 2), toUnsigned(y));
            }
            store16(row, cbAt(pair), toUnsigned((c.c1 * cb + c.c2 * cr + c.ocb) >> c.shift));
            store16(row, crAt(pair), toUnsigned((c.d1 * cb + c.d2 * cr + c.ocr) >> c.shift));
        }

        // 3. Each sequence resampled to 720 luma and 360 Cb and Cr samples; the line is kept
        // aside until done, since in frame form it lies over its own intermediate row.
        uint8_t out[kLineBytes];
        const Resampler& h = *s.horizontal;
        for (int k = 0; k < kOutputWidth / 2; ++k) {
            out[4 * k] = resample(h, row, cbAt, k);
            out[4 * k + 1] = resample(h, row, lumaAt, 2 * k);
            out[4 * k + 2] = resample(h, row, crAt, k);
            out[4 * k + 3] = resample(h, row, lumaAt, 2 * k + 1);
        }
        std::memcpy(dst + ptrdiff_t(line) * kLineBytes, out, kLineBytes);
    }
}

}  // namespace qmh::kernels::integer
