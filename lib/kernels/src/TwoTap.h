// Two-tap linear interpolation: the cross-converters of 720p-family pictures to the fields of
// 1080i and the horizontal row upsamplers. One description per kernel; the taps and weights
// of every output sample follow from the ratio at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qmh::kernels::twotap {

using std::size_t;

enum class Layout { kYuv8, kYuv10, kRgb32 };
// What a tap right of a row's last sample reads.
enum class RightEdge { kLast, kMirror, kBeyond };
// The 'BGRA' to '2vuy' upsamplers: stretch in RGB then convert each pair (rounded), or convert
// at source resolution (the HD row converter) then stretch the '2vuy' row.
enum class Convert { kNone, kStretchThenConvert, kConvertThenStretch };

struct Spec {
    Layout source;
    Layout destination;
    int blockIn;   // source pixels of one block
    int blockOut;  // output pixels of one block
    // Horizontal weights: the right tap's in D-ths, or (D = 0) the left tap's in Q15.
    int horizontalD;
    // Cross-converters: the source picture and its vertical weights (D-ths); 0 for upsamplers.
    int sourceWidth;
    int sourceHeight;
    int verticalD;
    int shift;  // Q15 horizontal: the final shift of the sum
    bool leftLumaMirror;
    RightEdge rightLuma;
    RightEdge rightChroma;
    Convert convert;
};

constexpr int samplesPerPixel(Layout l) {
    return l == Layout::kRgb32 ? 4 : 2;
}

// One tap pair of a plane: the left sample of the plane and the weight.
struct PlaneTap {
    int left;
    int weight;  // right tap in D-ths, or left tap in Q15
};

constexpr int floorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Output k of a plane lies at (num/den); the taps are floor and floor + 1.
constexpr PlaneTap tapAt(int num, int den, int d) {
    const int fl = floorDiv(num, den);
    const int frac = num - fl * den;
    if (d == 0) {
        return {fl, (2 * (den - frac) * 32768 + den) / (2 * den)};
    }
    return {fl, (2 * frac * d + den) / (2 * den)};
}

// Luma (or RGB32 pixel) k: x = (k + 1/2) * in / out - 1/2.
constexpr PlaneTap lumaTap(const Spec& s, int k) {
    return tapAt((2 * k + 1) * s.blockIn - s.blockOut, 2 * s.blockOut, s.horizontalD);
}
// Chroma c, sited on the even luma samples: x(2c) / 2.
constexpr PlaneTap chromaTap(const Spec& s, int c) {
    return tapAt((4 * c + 1) * s.blockIn - s.blockOut, 4 * s.blockOut, s.horizontalD);
}

inline constexpr int kMaxBlockSamples = 64;

// The taps of every output sample of one block, as sample offsets from the block's first
// source sample.
struct BlockTaps {
    int samples = 0;        // output samples of a block
    int sourceSamples = 0;  // source samples of a block
    std::array<int16_t, kMaxBlockSamples> left{};
    std::array<int16_t, kMaxBlockSamples> right{};
    std::array<int16_t, kMaxBlockSamples> weight{};
};

constexpr BlockTaps makeBlockTaps(const Spec& s) {
    BlockTaps t;
    const int spp = samplesPerPixel(s.source);
    t.samples = s.blockOut * spp;
    t.sourceSamples = s.blockIn * spp;
    for (int o = 0; o < t.samples; ++o) {
        PlaneTap p{};
        int l = 0, step = 0;
        if (s.source == Layout::kRgb32) {
            p = lumaTap(s, o / 4);
            l = 4 * p.left + o % 4;
            step = 4;
        } else if (o % 2 == 1) {
            p = lumaTap(s, o / 2);
            l = 2 * p.left + 1;
            step = 2;
        } else {
            p = chromaTap(s, o / 4);
            l = 4 * p.left + o % 4;
            step = 4;
        }
        t.left[size_t(o)] = int16_t(l);
        t.right[size_t(o)] = int16_t(l + step);
        t.weight[size_t(o)] = int16_t(p.weight);
    }
    return t;
}

// Vertical taps of cross-converter line j: y = (j + 1/2) * H / 1080 - 1/2.
struct LineTaps {
    int upper;
    int lower;
    int upperWeight;
    int lowerWeight;
};
constexpr LineTaps lineTapsOf(const Spec& s, int j) {
    const PlaneTap p = tapAt((2 * j + 1) * s.sourceHeight - 1080, 2160, s.verticalD);
    const auto clamp = [&](int r) {
        return r < 0 ? 0 : r >= s.sourceHeight ? s.sourceHeight - 1 : r;
    };
    LineTaps t{clamp(p.left), clamp(p.left + 1), s.verticalD - p.weight, p.weight};
    if (t.lowerWeight == 0) {
        t.lower = t.upper;  // a row of weight 0 is not read
    }
    return t;
}

// Output row bytes of an upsampler for source width w (whole blocks only).
constexpr int64_t outputPixels(const Spec& s, int w) {
    return int64_t(w / s.blockIn) * s.blockOut;
}
constexpr int64_t outputRowBytes(const Spec& s, int w) {
    const int64_t out = s.sourceWidth != 0 ? 1920 : int64_t(w) * s.blockOut / s.blockIn;
    switch (s.destination) {
        case Layout::kYuv8:
            return 2 * out;
        case Layout::kRgb32:
            return 4 * out;
        case Layout::kYuv10:
            return (out + 47) / 48 * 128;
    }
    return 0;
}

// Source bytes of a row of w pixels that a kernel may read.
constexpr int64_t sourceRowBytes(const Spec& s, int w) {
    switch (s.source) {
        case Layout::kYuv8:
            return 2 * int64_t(w);
        case Layout::kRgb32:
            return 4 * int64_t(w);
        case Layout::kYuv10:
            return (int64_t(w) + 5) / 6 * 16 + (s.rightLuma == RightEdge::kBeyond ? 16 : 0);
    }
    return 0;
}

}  // namespace qmh::kernels::twotap
