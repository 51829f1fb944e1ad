// SSE2 form of the polyphase down-converters, instantiated per kernel from its description.
// Bit-exact with PolyphaseReference: the same 16-bit products, truncations, saturations and
// 32-bit colour arithmetic, arranged for 128-bit vectors.
//
// Scratch (from the description's scratch offset, within the destination bytes needed):
//   [0, line bytes)       the place of the last line produced when it lies in the scratch
//   YUV: the luma plane and the interleaved Cb/Cr plane of the vertically filtered row,
//        each with copies of its first sample before it (taps left of the picture);
//   RGB: the filtered row as 16-bit channels, with copies of pixel 0 before it.
// Instead of gathering tap planes, each output reads its taps with one unaligned load and
// the per-output sums are reduced across lanes.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "Polyphase.h"

namespace qmh::kernels::sse2 {

inline __m128i Load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline __m128i LoadAligned(const void* p) {
    return _mm_load_si128(static_cast<const __m128i*>(p));
}
inline void StoreAligned(void* p, __m128i v) {
    _mm_store_si128(static_cast<__m128i*>(p), v);
}

// Horizontal tap tables of one instantiation, built at compile time.
template <int Count>
struct Taps {
    std::array<int16_t, Count> first;  // first input, possibly negative
    std::array<uint8_t, Count> phase;
};
template <int Count>
constexpr Taps<Count> MakeTaps(const HorizontalFilter& h) {
    Taps<Count> t{};
    for (int n = 0; n < Count; ++n) {
        t.first[size_t(n)] = int16_t(HorizontalFirstInput(h, n));
        t.phase[size_t(n)] = uint8_t(n % h.phases);
    }
    return t;
}

// Weight vectors: per phase, lanes 0..7 the weights of taps 0..7 (luma); or each weight
// twice, taps 0..3 and taps 4..7 (Cb/Cr pairs); or each weight four times, two taps a
// vector (RGB pixels).
struct alignas(16) WeightVectors {
    std::array<std::array<uint16_t, 8>, HorizontalFilter::kMaxPhases * 4> v;
};
constexpr WeightVectors MakeWeights(const HorizontalFilter& h, int copies) {
    WeightVectors out{};
    const int perVector = 8 / copies;
    const int vectors = (HorizontalFilter::kMaxTaps + perVector - 1) / perVector;
    for (int p = 0; p < h.phases; ++p) {
        for (int g = 0; g < vectors && g < 4; ++g) {
            for (int lane = 0; lane < 8; ++lane) {
                const int t = g * perVector + lane / copies;
                out.v[size_t(p * 4 + g)][size_t(lane)] =
                    t < h.taps ? h.weight[size_t(p)][size_t(t)] : 0;
            }
        }
    }
    return out;
}

inline __m128i Weight(const WeightVectors& w, int phase, int group) {
    return LoadAligned(w.v[size_t(phase * 4 + group)].data());
}

// Sum of the eight lanes of each of v[0..7], as eight lanes (16-bit wrap-around sums).
inline __m128i ReduceEight(const __m128i v[8]) {
    __m128i u[4];
    for (int i = 0; i < 4; ++i) {
        u[i] = _mm_add_epi16(_mm_unpacklo_epi16(v[2 * i], v[2 * i + 1]),
                             _mm_unpackhi_epi16(v[2 * i], v[2 * i + 1]));
    }
    const __m128i w0 =
        _mm_add_epi16(_mm_unpacklo_epi32(u[0], u[1]), _mm_unpackhi_epi32(u[0], u[1]));
    const __m128i w1 =
        _mm_add_epi16(_mm_unpacklo_epi32(u[2], u[3]), _mm_unpackhi_epi32(u[2], u[3]));
    return _mm_add_epi16(_mm_unpacklo_epi64(w0, w1), _mm_unpackhi_epi64(w0, w1));
}

// Sum of the four 32-bit lanes (each a Cb/Cr pair) of each of v[0..3], as four pairs.
inline __m128i ReduceFourPairs(const __m128i v[4]) {
    const __m128i u0 =
        _mm_add_epi16(_mm_unpacklo_epi32(v[0], v[1]), _mm_unpackhi_epi32(v[0], v[1]));
    const __m128i u1 =
        _mm_add_epi16(_mm_unpacklo_epi32(v[2], v[3]), _mm_unpackhi_epi32(v[2], v[3]));
    return _mm_add_epi16(_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1));
}

// (H + rounding) >> shift with signed saturation, then saturated to 0..255 (as 16-bit).
inline __m128i Round8(__m128i sum, int16_t rounding, int shift) {
    const __m128i r = _mm_srai_epi16(_mm_adds_epi16(sum, _mm_set1_epi16(rounding)), shift);
    return _mm_min_epi16(_mm_max_epi16(r, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// BT.709 to BT.601 on four pairs: c = Cb0 Cr0 Cb1 Cr1 ..., y = Y0 Y1 ... (signed 16-bit).
// Returns the pairs in 2vuy order as 16-bit values, saturated to 0..maximum.
template <const ColourForm& F>
inline void Colour(__m128i c, __m128i y, __m128i& pairs01, __m128i& pairs23) {
    const __m128i cy = _mm_madd_epi16(c, _mm_set1_epi32((3141 << 16) | 1627));
    const __m128i cb = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(c, _mm_set1_epi32(int32_t(uint32_t(-1813) << 16) | 16218)),
                      _mm_set1_epi32(F.cbOffset)),
        14);
    const __m128i cr = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(c, _mm_set1_epi32((16112 << 16) | (-1187 & 0xFFFF))),
                      _mm_set1_epi32(F.crOffset)),
        14);
    const __m128i chromaForLuma = _mm_add_epi32(cy, _mm_set1_epi32(F.yOffset));
    const __m128i yEven = _mm_srai_epi32(_mm_slli_epi32(y, 16), 16);
    const __m128i yOdd = _mm_srai_epi32(y, 16);
    const __m128i y0 = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(yEven, 14), chromaForLuma), 14);
    const __m128i y1 = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(yOdd, 14), chromaForLuma), 14);
    const __m128i a0 = _mm_unpacklo_epi32(cb, y0);  // cb0 y0 cb1 y0'
    const __m128i b0 = _mm_unpacklo_epi32(cr, y1);
    const __m128i a1 = _mm_unpackhi_epi32(cb, y0);
    const __m128i b1 = _mm_unpackhi_epi32(cr, y1);
    pairs01 = _mm_packs_epi32(_mm_unpacklo_epi64(a0, b0), _mm_unpackhi_epi64(a0, b0));
    pairs23 = _mm_packs_epi32(_mm_unpacklo_epi64(a1, b1), _mm_unpackhi_epi64(a1, b1));
    if constexpr (F.maximum != 255) {
        const __m128i hi = _mm_set1_epi16(int16_t(F.maximum));
        pairs01 = _mm_min_epi16(_mm_max_epi16(pairs01, _mm_setzero_si128()), hi);
        pairs23 = _mm_min_epi16(_mm_max_epi16(pairs23, _mm_setzero_si128()), hi);
    }
}

template <const PolyphaseSpec& S>
struct Polyphase {
    static constexpr const VerticalFilter& V = S.vertical;
    static constexpr const HorizontalFilter& H = S.horizontal;
    static constexpr bool kRgb = S.layout == SampleLayout::Rgb32;
    static constexpr int kLineBytes = LineBytes(S.layout, S.outputWidth);
    static constexpr int kRowBytesRead = LineBytes(S.layout, S.sourceWidth);
    static constexpr int kRowSamples = RowSamples(S.layout, S.sourceWidth);
    static constexpr int kPad = 32;  // bytes of copies before a plane, and of slack after
    static constexpr int kOutPixels = S.outputWidth;

    static_assert(V.taps <= 8 && H.taps <= HorizontalFilter::kMaxTaps);
    static_assert(kOutPixels % 8 == 0 && kLineBytes % 16 == 0);
    static_assert(H.offset[0] * (kRgb ? 8 : 4) >= -kPad, "left padding too small");

    // Scratch offsets relative to the scratch start.
    static constexpr int kReserve = (kLineBytes + 15) / 16 * 16;
    static constexpr int kLumaPlane = kReserve + kPad;                        // YUV
    static constexpr int kChromaPlane = kLumaPlane + kRowSamples + 2 * kPad;  // YUV
    static constexpr int kRowBuffer = kReserve + kPad;                        // RGB

    static constexpr Taps<kOutPixels> kLumaTaps = MakeTaps<kOutPixels>(H);  // also RGB pixels
    static constexpr Taps<kOutPixels / 2> kChromaTaps = MakeTaps<kOutPixels / 2>(H);
    alignas(16) static constexpr WeightVectors kLumaWeights = MakeWeights(H, 1);
    alignas(16) static constexpr WeightVectors kPairWeights = MakeWeights(H, 2);
    alignas(16) static constexpr WeightVectors kPixelWeights = MakeWeights(H, 4);

    static void Run(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
        const auto* src = static_cast<const uint8_t*>(source);
        auto* dst = static_cast<uint8_t*>(destination);
        uint8_t* scratch = dst + S.scratchOffset;
        if constexpr (kRgb) {
            std::memset(scratch + kRowBuffer + 8 * S.sourceWidth, 0, kPad);
        } else {
            std::memset(scratch + kLumaPlane + kRowSamples, 0, kPad);
            std::memset(scratch + kChromaPlane + kRowSamples, 0, kPad);
        }
        for (int i = 0;; ++i) {
            const int line = NthLine(S, field, i);
            if (line < 0) {
                break;
            }
            const uint8_t* rows[8];
            __m128i weights[8];
            for (int k = 0; k < V.taps; ++k) {
                rows[k] = src + ptrdiff_t(VerticalTapRow(S, line, k)) * srcRowBytes;
                weights[k] = _mm_set1_epi16(int16_t(VerticalWeight(S, line, k)));
            }
            uint8_t* out = dst + ptrdiff_t(line) * kLineBytes;
            if constexpr (S.layout == SampleLayout::Yuv8) {
                Vertical8(rows, weights, scratch);
                HorizontalYuv(scratch, out);
            } else if constexpr (S.layout == SampleLayout::Yuv10) {
                Vertical10(rows, weights, scratch);
                HorizontalYuv(scratch, out);
            } else {
                VerticalRgb(rows, weights, scratch);
                HorizontalRgb(scratch, out);
            }
        }
    }

    // '2vuy': luma is the high byte of each 16-bit lane, Cb/Cr the low byte.
    static void Vertical8(const uint8_t* const rows[], const __m128i weights[], uint8_t* scratch) {
        auto* luma = reinterpret_cast<uint16_t*>(scratch + kLumaPlane);
        auto* chroma = reinterpret_cast<uint16_t*>(scratch + kChromaPlane);
        const __m128i low = _mm_set1_epi16(0xFF);
        for (int x = 0; x < kRowBytesRead; x += 16) {
            __m128i y = _mm_setzero_si128(), c = _mm_setzero_si128();
            for (int k = 0; k < V.taps; ++k) {
                const __m128i v = Load(rows[k] + x);
                y = _mm_adds_epu16(y, _mm_mullo_epi16(_mm_srli_epi16(v, 8), weights[k]));
                c = _mm_adds_epu16(c, _mm_mullo_epi16(_mm_and_si128(v, low), weights[k]));
            }
            StoreAligned(luma + x / 2, y);
            StoreAligned(chroma + x / 2, c);
        }
        PadLeftYuv(scratch);
    }

    // 'v210': the three fields of eight words as three vectors, summed, then sorted into
    // the luma and Cb/Cr planes.
    static void Vertical10(const uint8_t* const rows[], const __m128i weights[], uint8_t* scratch) {
        auto* luma = reinterpret_cast<uint16_t*>(scratch + kLumaPlane);
        auto* chroma = reinterpret_cast<uint16_t*>(scratch + kChromaPlane);
        const __m128i mask = _mm_set1_epi32(0x3FF);
        static_assert(kRowBytesRead % 32 == 0);
        for (int x = 0; x < kRowBytesRead; x += 32) {
            __m128i f0 = _mm_setzero_si128(), f1 = _mm_setzero_si128(), f2 = _mm_setzero_si128();
            for (int k = 0; k < V.taps; ++k) {
                const __m128i w0 = Load(rows[k] + x);
                const __m128i w1 = Load(rows[k] + x + 16);
                const __m128i a = _mm_packs_epi32(_mm_and_si128(w0, mask), _mm_and_si128(w1, mask));
                const __m128i b = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(w0, 10), mask),
                                                  _mm_and_si128(_mm_srli_epi32(w1, 10), mask));
                const __m128i c = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(w0, 20), mask),
                                                  _mm_and_si128(_mm_srli_epi32(w1, 20), mask));
                f0 = _mm_adds_epu16(f0, _mm_mullo_epi16(a, weights[k]));
                f1 = _mm_adds_epu16(f1, _mm_mullo_epi16(b, weights[k]));
                f2 = _mm_adds_epu16(f2, _mm_mullo_epi16(c, weights[k]));
            }
            alignas(16) uint16_t f[3][8];
            StoreAligned(f[0], f0);
            StoreAligned(f[1], f1);
            StoreAligned(f[2], f2);
            // Words 4g..4g+3 hold Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
            uint16_t* yl = luma + x / 16 * 6;  // 6 luma and 6 chroma per 16 bytes
            uint16_t* cl = chroma + x / 16 * 6;
            for (int g = 0; g < 2; ++g) {
                const int w = 4 * g;
                yl[6 * g + 0] = f[1][w];
                yl[6 * g + 1] = f[0][w + 1];
                yl[6 * g + 2] = f[2][w + 1];
                yl[6 * g + 3] = f[1][w + 2];
                yl[6 * g + 4] = f[0][w + 3];
                yl[6 * g + 5] = f[2][w + 3];
                cl[6 * g + 0] = f[0][w];
                cl[6 * g + 1] = f[2][w];
                cl[6 * g + 2] = f[1][w + 1];
                cl[6 * g + 3] = f[0][w + 2];
                cl[6 * g + 4] = f[2][w + 2];
                cl[6 * g + 5] = f[1][w + 3];
            }
        }
        PadLeftYuv(scratch);
    }

    static void PadLeftYuv(uint8_t* scratch) {
        const auto* luma = reinterpret_cast<const uint16_t*>(scratch + kLumaPlane);
        const __m128i y0 = _mm_set1_epi16(int16_t(luma[0]));
        StoreAligned(scratch + kLumaPlane - 32, y0);
        StoreAligned(scratch + kLumaPlane - 16, y0);
        int32_t pair;
        std::memcpy(&pair, scratch + kChromaPlane, 4);
        const __m128i c0 = _mm_set1_epi32(pair);
        StoreAligned(scratch + kChromaPlane - 32, c0);
        StoreAligned(scratch + kChromaPlane - 16, c0);
    }

    static void VerticalRgb(const uint8_t* const rows[], const __m128i weights[],
                            uint8_t* scratch) {
        uint8_t* buffer = scratch + kRowBuffer;
        const __m128i zero = _mm_setzero_si128();
        for (int x = 0; x < kRowBytesRead; x += 16) {
            __m128i lo = zero, hi = zero;
            for (int k = 0; k < V.taps; ++k) {
                const __m128i v = Load(rows[k] + x);
                lo = _mm_adds_epu16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weights[k]));
                hi = _mm_adds_epu16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weights[k]));
            }
            StoreAligned(buffer + 2 * x, lo);
            StoreAligned(buffer + 2 * x + 16, hi);
        }
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buffer));
        const __m128i pp = _mm_unpacklo_epi64(p0, p0);
        StoreAligned(buffer - 32, pp);
        StoreAligned(buffer - 16, pp);
    }

    // Eight luma sums from output `n` on.
    static __m128i LumaSums(const uint16_t* luma, int n) {
        __m128i p[8];
        for (int i = 0; i < 8; ++i) {
            const int o = n + i;
            p[i] = _mm_mulhi_epu16(Load(luma + kLumaTaps.first[size_t(o)]),
                                   Weight(kLumaWeights, kLumaTaps.phase[size_t(o)], 0));
        }
        return ReduceEight(p);
    }

    // Four Cb/Cr pair sums from output pair `m` on.
    static __m128i ChromaSums(const uint16_t* chroma, int m) {
        __m128i p[4];
        for (int i = 0; i < 4; ++i) {
            const int o = m + i;
            const uint16_t* in = chroma + 2 * kChromaTaps.first[size_t(o)];
            const int phase = kChromaTaps.phase[size_t(o)];
            p[i] = _mm_mulhi_epu16(Load(in), Weight(kPairWeights, phase, 0));
            if constexpr (H.taps > 4) {
                p[i] = _mm_add_epi16(p[i],
                                     _mm_mulhi_epu16(Load(in + 8), Weight(kPairWeights, phase, 1)));
            }
        }
        return ReduceFourPairs(p);
    }

    static void HorizontalYuv(uint8_t* scratch, uint8_t* out) {
        const auto* luma = reinterpret_cast<const uint16_t*>(scratch + kLumaPlane);
        const auto* chroma = reinterpret_cast<const uint16_t*>(scratch + kChromaPlane);
        [[maybe_unused]] alignas(16) uint16_t result[2 * kOutPixels];
        for (int n = 0; n < kOutPixels; n += 8) {
            __m128i y = LumaSums(luma, n);
            __m128i c = ChromaSums(chroma, n / 2);
            if constexpr (S.layout == SampleLayout::Yuv8) {
                y = Round8(y, H.rounding, H.shift);
                c = Round8(c, H.rounding, H.shift);
                __m128i p01, p23;
                if constexpr (S.colour == ColourConversion::Bt709To601) {
                    Colour<kColour8>(c, y, p01, p23);
                } else {
                    p01 = _mm_unpacklo_epi16(c, y);
                    p23 = _mm_unpackhi_epi16(c, y);
                }
                StoreAligned(out + 2 * n, _mm_packus_epi16(p01, p23));
            } else {
                __m128i p01, p23;
                if constexpr (S.colour == ColourConversion::Bt709To601) {
                    Colour<kColour10>(c, y, p01, p23);
                } else {
                    p01 = _mm_unpacklo_epi16(c, y);
                    p23 = _mm_unpackhi_epi16(c, y);
                }
                StoreAligned(result + 2 * n, p01);
                StoreAligned(result + 2 * n + 8, p23);
            }
        }
        if constexpr (S.layout == SampleLayout::Yuv10) {
            PackV210(result, out);
        }
    }

    // Three samples a word; eight words (24 samples) at a time.
    static void PackV210(const uint16_t* samples, uint8_t* out) {
        static_assert((2 * kOutPixels) % 24 == 0);
        const __m128i mask = _mm_set1_epi32(0x3FF);
        for (int s = 0; s < 2 * kOutPixels; s += 24) {
            alignas(16) uint32_t a[8], b[8], c[8];
            for (int w = 0; w < 8; ++w) {
                a[w] = samples[s + 3 * w];
                b[w] = samples[s + 3 * w + 1];
                c[w] = samples[s + 3 * w + 2];
            }
            for (int h = 0; h < 2; ++h) {
                const __m128i word = _mm_or_si128(
                    _mm_and_si128(LoadAligned(a + 4 * h), mask),
                    _mm_or_si128(_mm_slli_epi32(_mm_and_si128(LoadAligned(b + 4 * h), mask), 10),
                                 _mm_slli_epi32(_mm_and_si128(LoadAligned(c + 4 * h), mask), 20)));
                StoreAligned(out + s / 3 * 4 + 16 * h, word);
            }
        }
    }

    // One output pixel's four channel sums in the low 64 bits.
    static __m128i PixelSums(const uint8_t* buffer, int j) {
        const uint8_t* in = buffer + 8 * kLumaTaps.first[size_t(j)];
        const int phase = kLumaTaps.phase[size_t(j)];
        __m128i sum = _mm_mulhi_epu16(Load(in), Weight(kPixelWeights, phase, 0));
        for (int g = 1; g < (H.taps + 1) / 2; ++g) {
            sum = _mm_add_epi16(
                sum, _mm_mulhi_epu16(Load(in + 16 * g), Weight(kPixelWeights, phase, g)));
        }
        return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    }

    static void HorizontalRgb(uint8_t* scratch, uint8_t* out) {
        const uint8_t* buffer = scratch + kRowBuffer;
        for (int j = 0; j < kOutPixels; j += 4) {
            const __m128i s01 = _mm_unpacklo_epi64(PixelSums(buffer, j), PixelSums(buffer, j + 1));
            const __m128i s23 =
                _mm_unpacklo_epi64(PixelSums(buffer, j + 2), PixelSums(buffer, j + 3));
            StoreAligned(out + 4 * j, _mm_packus_epi16(Round8(s01, H.rounding, H.shift),
                                                       Round8(s23, H.rounding, H.shift)));
        }
    }
};

}  // namespace qmh::kernels::sse2
