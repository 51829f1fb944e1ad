#include "pixelconversion/Reference.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "pixelformats/PixelFormats.h"

namespace QMH::PixelConversion::reference {
namespace {

struct Chroma {
    int cb, cr;
};

int saturate16(int v) {
    return std::clamp(v, -32768, 32767);
}

// Arithmetic shift right, toward minus infinity.
int floor(int v, int shift) {
    return v >> shift;
}

// Y'CbCr rows of 4:2:2 as the pairs' chroma and each pixel's luma.
struct Row422 {
    std::vector<Chroma> pairs;
    std::vector<int> luma;
};

void convert422(const Row422& row, int inBits, uint32_t width, RGB10* out) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t pair = i / 2;
        Chroma c = row.pairs[pair];
        const bool odd = i % 2 == 1;
        if (odd && pair + 1 < row.pairs.size()) {
            // Rounded-up mean with the next pair; the last odd pixel of a row has none and
            // keeps the pair before it.
            const Chroma n = row.pairs[pair + 1];
            c = {(c.cb + n.cb + 1) / 2, (c.cr + n.cr + 1) / 2};
        }
        const int yEven = row.luma[2 * pair];
        const int yOdd = 2 * pair + 1 < width ? row.luma[2 * pair + 1] : 0;
        out[i] = yCbCrToRgb(inBits, odd, c.cb, yEven, c.cr, yOdd);
    }
}

Row422 read2vuy(const uint8_t* src, uint32_t width) {
    Row422 row;
    row.luma.resize(width);
    for (uint32_t i = 0; i < width; ++i) {
        row.luma[i] = src[2 * i + 1];
    }
    for (uint32_t p = 0; 2 * p < width; ++p) {
        Chroma c{src[4 * p], 0};
        if (2 * p + 1 < width) {
            c.cr = src[4 * p + 2];
        } else {
            // A row of odd width ends before the last pixel's Cr: the pair before lends its
            // Cr, a one-pixel row gets zero chroma.
            c.cr = p > 0 ? row.pairs[p - 1].cr : 128;
        }
        row.pairs.push_back(c);
    }
    // The last odd pixel of a row of even width has no pair after it; Convert422 sees that
    // from the pair count.
    return row;
}

Row422 readV210(const uint8_t* src, uint32_t width) {
    const auto sample = [src](uint32_t n) {  // n-th 10-bit sample of the row
        uint32_t word;
        std::memcpy(&word, src + 4 * (n / 3), 4);
        return int((word >> (10 * (n % 3))) & 0x3FF);
    };
    Row422 row;
    row.luma.resize(width);
    for (uint32_t i = 0; i < width; ++i) {
        // Block of 6 pixels = 12 samples; luma of pixel k of a block is sample 2k + 1.
        row.luma[i] = sample(12 * (i / 6) + 2 * (i % 6) + 1);
    }
    for (uint32_t p = 0; 2 * p < width; ++p) {
        const uint32_t base = 12 * (p / 3) + 4 * (p % 3);
        row.pairs.push_back({sample(base), sample(base + 2)});
    }
    return row;
}

}  // namespace

RGB10 yCbCrToRgb(int inBits, bool odd, int cb, int yEven, int cr, int yOdd) {
    const int k = inBits - 8;
    const int s = 14 - (10 - inBits);
    cb -= 128 << k;
    cr -= 128 << k;
    const int ye = yEven - (16 << k);
    const int yo = yOdd - (16 << k);
    // Two partial sums per component, grouped as the lanes pair up for an even or odd pixel.
    int r1, r2, g1, g2, b1, b2;
    if (!odd) {
        r1 = 19070 * ye;
        r2 = 30048 * cr;
        g1 = -3571 * cb + 19070 * ye;
        g2 = -8929 * cr;
        b1 = 17702 * cb + 9535 * ye;
        b2 = 0;
    } else {
        r1 = 0;
        r2 = 30048 * cr + 19070 * yo;
        g1 = -3571 * cb;
        g2 = -8929 * cr + 19070 * yo;
        b1 = 17702 * cb;
        b2 = 9535 * yo;
    }
    const auto join = [](int a, int b, int shift) {
        return std::clamp(saturate16(floor(a, shift)) + saturate16(floor(b, shift)), 0, 1023);
    };
    return {join(r1, r2, s), join(g1, g2, s), join(b1, b2, s - 1)};
}

uint32_t r210Word(RGB10 rgb) {
    const auto c = [](int v) { return uint32_t(std::clamp(v, 0, 1023)); };
    return c(rgb.r) << 20 | c(rgb.g) << 10 | c(rgb.b);
}

bool convertRowToRgb(uint32_t format, const uint8_t* src, uint32_t width, RGB10* out) {
    switch (format) {
        case qmhFormat8BitYUV:
            convert422(read2vuy(src, width), 8, width, out);
            return true;
        case qmhFormat10BitYUV:
            convert422(readV210(src, width), 10, width, out);
            return true;
        case qmhFormat8BitARGB:
        case qmhFormat8BitBGRA:
            for (uint32_t i = 0; i < width; ++i) {
                const uint8_t* p = src + 4 * i;
                out[i] = format == qmhFormat8BitARGB ? RGB10{p[1] << 2, p[2] << 2, p[3] << 2}
                                                     : RGB10{p[2] << 2, p[1] << 2, p[0] << 2};
            }
            return true;
        default:
            return false;
    }
}

bool convertRow(uint32_t format, const uint8_t* src, uint32_t width, uint8_t* dst) {
    std::vector<RGB10> rgb(width);
    if (!convertRowToRgb(format, src, width, rgb.data())) {
        return false;
    }
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t w = r210Word(rgb[i]);
        dst[4 * i] = uint8_t(w >> 24);
        dst[4 * i + 1] = uint8_t(w >> 16);
        dst[4 * i + 2] = uint8_t(w >> 8);
        dst[4 * i + 3] = uint8_t(w);
    }
    return true;
}

bool convertFrame(uint32_t format, const void* src, int32_t srcRowBytes, void* dst,
                  int32_t dstRowBytes, uint32_t width, uint32_t height) {
    for (uint32_t row = 0; row < height; ++row) {
        if (!convertRow(format,
                        static_cast<const uint8_t*>(src) + std::ptrdiff_t(row) * srcRowBytes, width,
                        static_cast<uint8_t*>(dst) + std::ptrdiff_t(row) * dstRowBytes)) {
            return false;
        }
    }
    return true;
}

}  // namespace QMH::PixelConversion::reference
