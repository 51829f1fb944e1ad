// What the AVX2 and AVX-512 forms of the down-converters from 1920x1080 share: the layout of
// the filtered rows in the scratch and the order in which lines are made. Output lines are made
// in groups of up to three lines of a field: one vertical pass over the rows the group reads,
// each row loaded once, then the horizontal pass of each line, their filtered rows kept in the
// scratch (in cache). Reading each row once for several lines, rather than again for each, was
// the largest saving measured.
//
// A form derives from Groups and gives, for each kind of group K, Vertical<K> (the filtered
// rows of the group's lines into their sets of planes) and Horizontal (one line from its set).
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Polyphase.h"

namespace qmh::kernels::hd {

// Whether a kernel's description is one these forms serve: a whole 1920x1080 frame, taps two
// rows apart, and the six-tap, three-phase horizontal filter from 8 inputs to 3 outputs.
constexpr bool serves(const PolyphaseSpec& s) {
    const HorizontalFilter& h = s.horizontal;
    return s.sourceWidth == 1920 && s.sourceHeight == 1080 && s.outputWidth == 720 &&
           s.order == LineOrder::kEvenThenOdd && s.vertical.tapStep == 2 && s.vertical.taps <= 6 &&
           h.phases == 3 && h.inputsPerBlock == 8 && h.taps == 6 && h.offset[0] == -4 &&
           h.offset[1] == -1 && h.offset[2] == 2;
}

// Whether (H + rounding) >> shift of the 8-bit paths needs none of its saturations: the
// vertical sums are at most 255 x 256, so H is at most 255 x 256 x (the phase's weights) /
// 65536, and H + rounding must stay below 2^15 and come to at most 255 after the shift.
constexpr bool roundingNeverSaturates(const HorizontalFilter& h) {
    for (int p = 0; p < h.phases; ++p) {
        int64_t weights = 0;
        for (int t = 0; t < h.taps; ++t) {
            weights += h.weight[size_t(p)][size_t(t)];
        }
        const int64_t most = 255 * 256 * weights / 65536 + h.rounding;
        if (most > 32767 || most >> h.shift > 255 || h.rounding < 0) {
            return false;
        }
    }
    return true;
}

// The filtered rows of a line in the scratch: for '2vuy' and 'v210' a luma plane (16-bit
// samples) and a Cb/Cr plane (pairs of 16-bit samples), for RGB32 a row of pixels (four 16-bit
// channels), each in source order with 4 copies of its first input before it (the taps left of
// the picture) and slack after it. A set of planes for each line of a group, from the first
// multiple of 64 bytes in the scratch; each plane's first input lies 4 inputs past a multiple of
// 64 bytes, so that windows starting 4 inputs before a group's first are aligned.
template <const PolyphaseSpec& S>
struct Planes {
    static_assert(serves(S));
    static constexpr const VerticalFilter& kV = S.vertical;
    static constexpr const HorizontalFilter& kH = S.horizontal;
    static constexpr bool kRgb = S.layout == SampleLayout::kRgb32;
    static constexpr int kLineBytes = lineBytes(S.layout, S.outputWidth);
    static constexpr int kRowBytesRead = lineBytes(S.layout, S.sourceWidth);
    static constexpr int kRowSamples = rowSamples(S.layout, S.sourceWidth);
    // Bytes read past a plane's last input by the horizontal passes (at most a window's 96
    // elements less a group's 64 inputs and the 4 before them) and written past it by the 'v210'
    // sorting (half a vector).
    static constexpr int kSlack = 64;
    static constexpr int kLeft = -horizontalFirstInput(S.horizontal, 0);  // inputs before
    static_assert(kLeft == 4);
    static constexpr int planeAt(int from, int elementBytes) {
        return (from + 63) / 64 * 64 + kLeft * elementBytes;
    }
    static constexpr int kLumaPlane = planeAt(0, 2);                                    // YUV
    static constexpr int kChromaPlane = planeAt(kLumaPlane + kRowSamples + kSlack, 4);  // YUV
    static constexpr int kRowBuffer = planeAt(0, 8);                                    // RGB32
    static constexpr int kPlanesBytes =
        ((kRgb ? kRowBuffer + 2 * kRowSamples : kChromaPlane + kRowSamples) + kSlack + 63) / 64 *
        64;

    // The 4 copies of a plane's first input (16 or 32 bits, or a 64-bit pixel) before it.
    [[gnu::target("avx2")]] static void padLeft(uint8_t* plane, int bytes) {
        long long value = 0;
        std::memcpy(&value, plane, size_t(bytes));
        const __m256i first = bytes == 2   ? _mm256_set1_epi16(int16_t(value))
                              : bytes == 4 ? _mm256_set1_epi32(int32_t(value))
                                           : _mm256_set1_epi64x(value);
        static_assert(kLeft == 4);
        if (bytes == 2) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(plane - 8), _mm256_castsi256_si128(first));
        } else if (bytes == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(plane - 16), _mm256_castsi256_si128(first));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane - 32), first);
        }
    }
    // The copies before each plane of a set.
    static void padSet(uint8_t* set) {
        if constexpr (kRgb) {
            padLeft(set + kRowBuffer, 8);
        } else {
            padLeft(set + kLumaPlane, 2);
            padLeft(set + kChromaPlane, 4);
        }
    }
};

// Lines are made in groups: up to MaxLines lines of one field that follow each other in the
// line order, as many as their sets of planes fit in the scratch. The rows the group's lines
// read are taken once, in order: line l of the group reads its taps from row offset[l] on
// (field rows after the first line's first). The last line of a group takes the last set of
// planes, which lies past the place of the last line of the picture: that line is made last,
// the last of its group, and when its bytes are stored the other sets, over its place, are no
// longer read.
template <const PolyphaseSpec& S, int MaxLines>
struct Groups : Planes<S> {
    using P = Planes<S>;
    using P::kLineBytes;
    using P::kPlanesBytes;
    using P::kV;

    static constexpr int kGroupLines = [] {
        int lines = MaxLines;
        while (63 + lines * kPlanesBytes > int(usableScratchBytes(S))) {
            --lines;
        }
        return lines;
    }();
    static_assert(kGroupLines >= 2 && (kGroupLines - 1) * kPlanesBytes >= kLineBytes);
    static_assert(MaxLines <= 3);

    struct LineGroup {
        int lines;
        int offset[3];
    };
    static constexpr int firstTapRow(int line) {
        return kV.rowsPerBlock * (line / kV.phases) + kV.sources[line % kV.phases];
    }
    // The group that starts with the i-th line made.
    static constexpr LineGroup groupAt(int i) {
        const int line = nthLine(S, 0, i);
        LineGroup g{1, {0, 0, 0}};
        while (g.lines < kGroupLines && nthLine(S, 0, i + g.lines) == line + 2 * g.lines) {
            g.offset[g.lines] = (firstTapRow(line + 2 * g.lines) - firstTapRow(line)) / 2;
            ++g.lines;
        }
        return g;
    }
    static constexpr bool same(const LineGroup& a, const LineGroup& b) {
        return a.lines == b.lines && a.offset[1] == b.offset[1] && a.offset[2] == b.offset[2];
    }
    // Every kind of group a call makes, each with a vertical pass of its own.
    struct GroupKinds {
        std::array<LineGroup, 16> kind;
        int count;
    };
    static constexpr GroupKinds kKinds = [] {
        GroupKinds k{};
        for (int i = 0; nthLine(S, 0, i) >= 0;) {
            const LineGroup g = groupAt(i);
            bool known = false;
            for (int j = 0; j < k.count; ++j) {
                known = known || same(k.kind[size_t(j)], g);
            }
            if (!known) {
                k.kind[size_t(k.count++)] = g;  // a 17th kind fails to compile
            }
            i += g.lines;
        }
        return k;
    }();
    static constexpr int kMaxRows = [] {
        int most = 0;
        for (int j = 0; j < kKinds.count; ++j) {
            const LineGroup& g = kKinds.kind[size_t(j)];
            const int rows = g.offset[g.lines - 1] + kV.taps;
            most = rows > most ? rows : most;
        }
        return most;
    }();

    // Line l of a group of kind K: its weight of the group's u-th row (0 where it does not read
    // it), and whether it reads the row.
    template <int K>
    static int16_t weightOf(const int16_t (*weights)[6], int l, int u) {
        const int k = u - kKinds.kind[K].offset[l];
        return k >= 0 && k < kV.taps ? weights[l][k] : 0;
    }
    template <int K>
    static constexpr bool reads(int l, int u) {
        const int k = u - kKinds.kind[K].offset[l];
        return k >= 0 && k < kV.taps;
    }

    // The whole picture with the passes of Form.
    template <class Form>
    static void run(const void* source, void* destination, int32_t srcRowBytes) {
        const auto* src = static_cast<const uint8_t*>(source);
        auto* dst = static_cast<uint8_t*>(destination);
        const auto start = reinterpret_cast<uintptr_t>(dst + scratchStart(S));
        auto* scratch = reinterpret_cast<uint8_t*>((start + 63) / 64 * 64);
        uint8_t* sets[3] = {};
        for (int l = 0; l < kGroupLines; ++l) {
            sets[l] = scratch + l * kPlanesBytes;
        }
        for (int i = 0; nthLine(S, 0, i) >= 0;) {
            const int line = nthLine(S, 0, i);
            const LineGroup g = groupAt(i);
            const uint8_t* rows[kMaxRows];
            int16_t weights[3][6];
            for (int l = 0; l < g.lines; ++l) {
                for (int k = 0; k < kV.taps; ++k) {
                    rows[g.offset[l] + k] =
                        src + ptrdiff_t(verticalTapRow(S, line + 2 * l, k)) * srcRowBytes;
                    weights[l][k] = int16_t(verticalWeight(S, line + 2 * l, k));
                }
            }
            uint8_t* const* planes = sets + kGroupLines - g.lines;  // the last line the last set
            verticalOf<Form>(g, rows, weights, planes,
                             std::make_integer_sequence<int, kKinds.count>{});
            for (int l = 0; l < g.lines; ++l) {
                Form::horizontal(planes[l], dst + ptrdiff_t(line + 2 * l) * kLineBytes);
            }
            i += g.lines;
        }
    }

    // The vertical pass of a group, its kind's offsets as constants.
    template <class Form, int... K>
    static void verticalOf(const LineGroup& g, const uint8_t* const rows[],
                           const int16_t (*weights)[6], uint8_t* const planes[],
                           std::integer_sequence<int, K...>) {
        ((same(g, kKinds.kind[K]) ? Form::template vertical<K>(rows, weights, planes) : void()),
         ...);
    }
};

}  // namespace qmh::kernels::hd
