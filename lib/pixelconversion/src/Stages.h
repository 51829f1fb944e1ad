// The stages a conversion pipeline is composed of: unpack a step of source pixels, convert
// them, pack them as big-endian 'r210' words. Each stage is a type with static operations on
// SSE2 vectors and keeps no state.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "Vectors.h"
#include "pixelconversion/Transform.h"

namespace QMH::PixelConversion {

// BT.709 video-range Y'CbCr in, full-range RGB out.
struct ComputerRange709 {
    using Matrix = std::array<std::array<float, 3>, 3>;

    // Rows R, G, B over the columns Y, Cb, Cr.
    // NOLINTNEXTLINE(readability-identifier-naming)
    static constexpr Matrix YUV2RGBMatrix() {
        return {{{1.164f, 0.0f, 1.834f}, {1.164f, -0.218f, -0.545f}, {1.164f, 2.161f, 0.0f}}};
    }

    // The matrix in fixed point: R and G rows in Q14, the B row in Q13 (2.161 in Q14 does
    // not fit 16 bits), truncated toward zero.
    static constexpr int fractionBits(int row) { return row == 2 ? 13 : 14; }
    static constexpr int16_t fixed(int row, int column) {
        return static_cast<int16_t>(YUV2RGBMatrix()[row][column] * float(1 << fractionBits(row)));
    }

    // Black luma and zero chroma of 8-bit samples, laid out like UYVY444v8.
    static constexpr __m128i offsets() {
        return __m128i(__v8hi{128, 16, 128, 16, 128, 16, 128, 16});
    }
};

static_assert(ComputerRange709::fixed(0, 0) == 19070 && ComputerRange709::fixed(2, 0) == 9535);
static_assert(ComputerRange709::fixed(0, 2) == 30048 && ComputerRange709::fixed(1, 1) == -3571);
static_assert(ComputerRange709::fixed(1, 2) == -8929 && ComputerRange709::fixed(2, 1) == 17702);

namespace detail {

// Two pairs' UYVY444v8 from their even-pixel lanes (Cb, Yeven, Cr, Yodd of pair j in lanes
// 4j..4j+3) and those of the pairs after each: an odd pixel's chroma is the rounded-up mean
// of the pair before it and the pair after it.
inline UYVY444v8x2 withOddPixels(__m128i pairs, __m128i nextPairs) {
    const __m128i mean = _mm_avg_epu16(pairs, nextPairs);
    const __m128i odd =
        _mm_or_si128(_mm_and_si128(mean, v4i_0xffff), _mm_andnot_si128(v4i_0xffff, pairs));
    return {{_mm_unpacklo_epi64(pairs, odd)}, {_mm_unpackhi_epi64(pairs, odd)}};
}

// One 10-bit sample in each 64-bit half, at 16-bit lane `Lane`.
template <int Lane>
inline constexpr __m128i kV210Lane = __m128i(__v2du{0x3FFull << (16 * Lane),
                                                    0x3FFull << (16 * Lane)});

// Moves the sample at bit `From` of each 64-bit half to 16-bit lane `Lane`.
template <int From, int Lane>
inline __m128i v210Take(__m128i q) {
    constexpr int kShift = 16 * Lane - From;
    if constexpr (kShift > 0) {
        return _mm_and_si128(_mm_slli_epi64(q, kShift), kV210Lane<Lane>);
    } else if constexpr (kShift < 0) {
        return _mm_and_si128(_mm_srli_epi64(q, -kShift), kV210Lane<Lane>);
    } else {
        return _mm_and_si128(q, kV210Lane<Lane>);
    }
}

// The even-pixel lanes (Cb, Yeven, Cr, Yodd) of the six pairs of two 'v210' blocks:
// `p0` holds pair 0 of each block (block 0 in the low half), `p1` pair 1, `p2` pair 2. Each
// pair's four samples lie in two neighbouring words, read as one 64-bit half; bits 30-31 of
// the words never reach a lane.
inline void v210Pairs(__m128i block0, __m128i block1, __m128i& p0, __m128i& p1, __m128i& p2) {
    const __m128i words01 = _mm_unpacklo_epi64(block0, block1);
    const __m128i words12 =
        _mm_unpacklo_epi64(_mm_srli_si128(block0, 4), _mm_srli_si128(block1, 4));
    const __m128i words23 = _mm_unpackhi_epi64(block0, block1);
    // Cb0 Y0 Cr0 | Y1: bits 0, 10, 20, 32.
    p0 = _mm_or_si128(_mm_or_si128(v210Take<0, 0>(words01), v210Take<10, 1>(words01)),
                      _mm_or_si128(v210Take<20, 2>(words01), v210Take<32, 3>(words01)));
    // Y1 Cb2 Y2 | Cr2 Y3 Cb4: Cb2 Y2 Cr2 Y3 at bits 10, 20, 32, 42.
    p1 = _mm_or_si128(_mm_or_si128(v210Take<10, 0>(words12), v210Take<20, 1>(words12)),
                      _mm_or_si128(v210Take<32, 2>(words12), v210Take<42, 3>(words12)));
    // Cr2 Y3 Cb4 | Y4 Cr4 Y5: Cb4 Y4 Cr4 Y5 at bits 20, 32, 42, 52.
    p2 = _mm_or_si128(_mm_or_si128(v210Take<20, 0>(words23), v210Take<32, 1>(words23)),
                      _mm_or_si128(v210Take<42, 2>(words23), v210Take<52, 3>(words23)));
}

// The chroma of a block's first pair from its first word (Cb in lane 0, Cr in lane 2).
inline __m128i v210FirstChroma(__m128i word) {
    return _mm_or_si128(v210Take<0, 0>(word), v210Take<20, 2>(word));
}

// Sample `index` (0-11) of the 'v210' block at `block`, read and written in place.
inline uint32_t v210Sample(const uint8_t* block, unsigned index) {
    uint32_t word;
    std::memcpy(&word, block + 4 * (index / 3), 4);
    return (word >> (10 * (index % 3))) & 0x3FF;
}
inline void setV210Sample(uint8_t* block, unsigned index, uint32_t value) {
    uint32_t word;
    std::memcpy(&word, block + 4 * (index / 3), 4);
    const unsigned shift = 10 * (index % 3);
    word = (word & ~(0x3FFu << shift)) | (value << shift);
    std::memcpy(block + 4 * (index / 3), &word, 4);
}

// R << 20 | G << 10 | B of 16-bit components already within 0-1023, as the two byte-swapped
// halves of each big-endian word.
inline void r210Halves(__m128i r, __m128i g, __m128i b, __m128i& high, __m128i& low) {
    const __m128i h = _mm_or_si128(_mm_slli_epi16(r, 4), _mm_srli_epi16(g, 6));
    const __m128i l = _mm_or_si128(_mm_slli_epi16(g, 10), b);
    high = _mm_or_si128(_mm_slli_epi16(h, 8), _mm_srli_epi16(h, 8));
    low = _mm_or_si128(_mm_slli_epi16(l, 8), _mm_srli_epi16(l, 8));
}

inline __m128i clamp10(__m128i v16) {
    return _mm_min_epi16(_mm_max_epi16(v16, _mm_setzero_si128()), v8i_0x3ff);
}

// Eight pixels of 16-bit components to 32 bytes of 'r210', clamping each to 0-1023.
template <class Store>
inline void storeR210x8(__m128i r, __m128i g, __m128i b, uint8_t* dst) {
    __m128i high, low;
    r210Halves(clamp10(r), clamp10(g), clamp10(b), high, low);
    Store::store(dst, _mm_unpacklo_epi16(high, low));
    Store::store(dst + 16, _mm_unpackhi_epi16(high, low));
}

}  // namespace detail

// '2vuy' to UYVY444v8: 8 pixels a step. `next` holds the next step's first source word in
// its low lane (the chroma pair after pixel 7).
template <SseFlag>
struct UNPACK_UYVY_TO_UYVY444v8_T {
    static constexpr unsigned kPixels = 8;
    static constexpr unsigned kSourceBytes = 16;
    static constexpr bool kTakesNextPair = true;
    using Output = std::array<UYVY444v8x2, 2>;

    template <class Load>
    static Output apply(const uint8_t* src, __m128i next) {
        const __m128i pixels = Load::load(src);
        return build(pixels, _mm_and_si128(pixels, v8i_0xff), _mm_and_si128(next, v8i_0xff));
    }

    // The step ends the row: pixel 7 repeats the chroma of pixel 6.
    template <class Load>
    static Output applyAtRowEnd(const uint8_t* src) {
        const __m128i pixels = Load::load(src);
        const __m128i chroma = _mm_and_si128(pixels, v8i_0xff);
        return build(pixels, chroma, _mm_srli_si128(chroma, 12));
    }

    // Bytes of source that `rem` pixels occupy at the end of a row.
    static constexpr unsigned tailSourceBytes(unsigned rem) {
        return unsigned(
            qmh::pixelformats::packedRowBytes(qmh::pixelformats::kFormat<qmhFormat8BitYUV>, rem));
    }

    // Fills a zeroed step-sized scratch with the row's last `rem` pixels (from pixel
    // `first`) so that converting it as a step at the row's end gives those pixels. An even
    // count repeats the last pair after it (row-end rule). An odd count ends on an even
    // pixel whose Cr lies past the row: it takes the Cr of the pair before it, or zero
    // chroma in a one-pixel row.
    static void prepareTail(uint8_t* scratch, const uint8_t* row, uint32_t first, uint32_t rem) {
        std::memcpy(scratch, row + tailSourceBytes(first), tailSourceBytes(rem));
        if (rem % 2 == 0) {
            std::memcpy(scratch + 2 * rem, scratch + 2 * rem - 4, 4);
        } else {
            const uint32_t lastCb = 2 * rem - 2;
            scratch[lastCb + 2] =
                rem >= 3 ? scratch[lastCb - 2] : (first > 0 ? row[2 * first - 2] : uint8_t(128));
        }
    }

private:
    static Output build(__m128i pixels, __m128i chroma, __m128i nextChroma) {
        const __m128i luma = _mm_srli_epi16(pixels, 8);
        // Pairs 1-4 of the chroma (pair 4 is the next step's first).
        const __m128i after =
            _mm_or_si128(_mm_srli_si128(chroma, 4), _mm_slli_si128(nextChroma, 12));
        const __m128i odd = _mm_avg_epu16(chroma, after);
        const __m128i evenLo = _mm_unpacklo_epi16(chroma, luma);
        const __m128i evenHi = _mm_unpackhi_epi16(chroma, luma);
        const __m128i oddLo = _mm_unpacklo_epi16(odd, luma);
        const __m128i oddHi = _mm_unpackhi_epi16(odd, luma);
        return {{{{_mm_unpacklo_epi64(evenLo, oddLo)}, {_mm_unpackhi_epi64(evenLo, oddLo)}},
                 {{_mm_unpacklo_epi64(evenHi, oddHi)}, {_mm_unpackhi_epi64(evenHi, oddHi)}}}};
    }
};

// 'v210' to UYVY444v8: two blocks, 12 pixels a step. `next` holds the first word of the
// next step's first block in its low lane.
template <SseFlag>
struct UNPACK_V210_TO_UYVY444v8_T {
    static constexpr unsigned kPixels = 12;
    static constexpr unsigned kSourceBytes = 32;
    static constexpr bool kTakesNextPair = true;
    using Output = std::array<UYVY444v8x2, 3>;

    template <class Load>
    static Output apply(const uint8_t* src, __m128i next) {
        return build<false>(Load::load(src), Load::load(src + 16), detail::v210FirstChroma(next));
    }

    // The step ends the row: pixel 11 repeats the chroma of pixel 10.
    template <class Load>
    static Output applyAtRowEnd(const uint8_t* src) {
        return build<true>(Load::load(src), Load::load(src + 16), _mm_setzero_si128());
    }

    // Whole blocks that hold `rem` pixels.
    static constexpr unsigned tailSourceBytes(unsigned rem) {
        return unsigned(
            qmh::pixelformats::packedRowBytes(qmh::pixelformats::kFormat<qmhFormat10BitYUV>, rem));
    }

    // As for '2vuy'; blocks always hold the Cr of their even pixels, so only an even count
    // needs the row-end rule: the pair after the last odd pixel repeats the pair before it.
    static void prepareTail(uint8_t* scratch, const uint8_t* row, uint32_t first, uint32_t rem) {
        std::memcpy(scratch, row + tailSourceBytes(first), tailSourceBytes(rem));  // whole groups
        if (rem % 2 == 0) {
            const unsigned before = rem / 2 - 1, after = rem / 2;  // pair numbers
            for (unsigned chroma = 0; chroma <= 2; chroma += 2) {
                const uint32_t value =
                    detail::v210Sample(scratch + 16 * (before / 3), 4 * (before % 3) + chroma);
                detail::setV210Sample(scratch + 16 * (after / 3), 4 * (after % 3) + chroma, value);
            }
        }
    }

private:
    template <bool RowEnd>
    static Output build(__m128i block0, __m128i block1, __m128i nextChroma) {
        __m128i p0, p1, p2;  // pairs 0 and 3, 1 and 4, 2 and 5
        detail::v210Pairs(block0, block1, p0, p1, p2);
        // Even-pixel lanes of pairs 0-5 two by two, and of the pairs after each.
        const __m128i pairs01 = _mm_unpacklo_epi64(p0, p1), pairs23 = lowThenHigh(p2, p0),
                      pairs45 = _mm_unpackhi_epi64(p1, p2);
        const __m128i pairs12 = _mm_unpacklo_epi64(p1, p2), pairs34 = _mm_unpackhi_epi64(p0, p1),
                      pairs56 = RowEnd ? _mm_unpackhi_epi64(p2, p2) : halves(p2, nextChroma);
        return {{detail::withOddPixels(pairs01, pairs12), detail::withOddPixels(pairs23, pairs34),
                 detail::withOddPixels(pairs45, pairs56)}};
    }

    // The low half of `a`, then the high half of `b`.
    static __m128i lowThenHigh(__m128i a, __m128i b) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 2));
    }
    // The high half of `a`, then the low half of `b`.
    static __m128i halves(__m128i a, __m128i b) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
    }
};

// Video-range Y'CbCr of InBits to RGB on the OutBits scale, not yet clamped. Each pixel's
// two partial sums are shifted and saturated separately, then added.
template <class Range, int InBits, int OutBits, PrecisionFlag>
struct UYVY444v8_TO_RGBv4 {
    using Input = UYVY444v8x2;
    using Output = RGBv4;
    static constexpr int kShift = 14 - (OutBits - InBits);

    static RGBv4 apply(const UYVY444v8x2& in) {
        const __m128i offsets = _mm_slli_epi16(Range::offsets(), InBits - 8);
        const __m128i d0 = _mm_sub_epi16(in.first.v, offsets);
        const __m128i d1 = _mm_sub_epi16(in.second.v, offsets);
        return {sum<kShift>(_mm_madd_epi16(d0, kR), _mm_madd_epi16(d1, kR)),
                sum<kShift>(_mm_madd_epi16(d0, kG), _mm_madd_epi16(d1, kG)),
                sum<kShift - 1>(_mm_madd_epi16(d0, kB), _mm_madd_epi16(d1, kB))};
    }

private:
    // Lanes Cb, Yeven, Cr, Yodd of an even pixel, then of an odd pixel.
    static constexpr __m128i coefficients(int row) {
        const int16_t y = Range::fixed(row, 0), cb = Range::fixed(row, 1),
                      cr = Range::fixed(row, 2);
        return __m128i(__v8hi{cb, y, cr, 0, cb, 0, cr, y});
    }
    static constexpr __m128i kR = coefficients(0), kG = coefficients(1), kB = coefficients(2);

    // Partial sums of pixels 0-1 and 2-3 (two a pixel) to one 32-bit value a pixel.
    template <int Shift>
    static __m128i sum(__m128i sums01, __m128i sums23) {
        return _mm_madd_epi16(
            _mm_packs_epi32(_mm_srai_epi32(sums01, Shift), _mm_srai_epi32(sums23, Shift)), v8i_1);
    }
};

// ARGB (bytes A R G B) to 8-bit RGBv4: 4 pixels a step.
struct UNPACK_ARGB_TO_RGBv4 {
    static constexpr unsigned kPixels = 4;
    static constexpr unsigned kSourceBytes = 16;
    static constexpr bool kTakesNextPair = false;
    using Output = std::array<RGBv4, 1>;

    template <class Load>
    static Output apply(const uint8_t* src, __m128i) {
        const __m128i w = Load::load(src);
        return {{{_mm_srli_epi32(_mm_and_si128(w, v4i_0xff00), 8),
                  _mm_srli_epi32(_mm_and_si128(w, v4i_0xff0000), 16), _mm_srli_epi32(w, 24)}}};
    }
    template <class Load>
    static Output applyAtRowEnd(const uint8_t* src) {
        return apply<Load>(src, _mm_setzero_si128());
    }
    static constexpr unsigned tailSourceBytes(unsigned rem) {
        return unsigned(
            qmh::pixelformats::packedRowBytes(qmh::pixelformats::kFormat<qmhFormat8BitARGB>, rem));
    }
    static void prepareTail(uint8_t* scratch, const uint8_t* row, uint32_t first, uint32_t rem) {
        std::memcpy(scratch, row + tailSourceBytes(first), tailSourceBytes(rem));
    }
};

// 'BGRA' (bytes B G R A) to 8-bit RGBv8: 8 pixels a step.
struct UNPACK_BGRA_TO_RGBv8 {
    static constexpr unsigned kPixels = 8;
    static constexpr unsigned kSourceBytes = 32;
    static constexpr bool kTakesNextPair = false;
    using Output = std::array<RGBv8, 1>;

    template <class Load>
    static Output apply(const uint8_t* src, __m128i) {
        const __m128i lo = Load::load(src), hi = Load::load(src + 16);
        return {{{narrow(_mm_srli_epi32(_mm_and_si128(lo, v4i_0xff0000), 16),
                         _mm_srli_epi32(_mm_and_si128(hi, v4i_0xff0000), 16)),
                  narrow(_mm_srli_epi32(_mm_and_si128(lo, v4i_0xff00), 8),
                         _mm_srli_epi32(_mm_and_si128(hi, v4i_0xff00), 8)),
                  narrow(_mm_and_si128(lo, v4i_0xff), _mm_and_si128(hi, v4i_0xff))}}};
    }
    template <class Load>
    static Output applyAtRowEnd(const uint8_t* src) {
        return apply<Load>(src, _mm_setzero_si128());
    }
    static constexpr unsigned tailSourceBytes(unsigned rem) {
        return unsigned(
            qmh::pixelformats::packedRowBytes(qmh::pixelformats::kFormat<qmhFormat8BitBGRA>, rem));
    }
    static void prepareTail(uint8_t* scratch, const uint8_t* row, uint32_t first, uint32_t rem) {
        std::memcpy(scratch, row + tailSourceBytes(first), tailSourceBytes(rem));
    }

private:
    static __m128i narrow(__m128i lo, __m128i hi) { return _mm_packs_epi32(lo, hi); }
};

// 8-bit components to the 10-bit scale: a plain shift, the low bits stay zero.
template <int Shift>
struct RGBv4_BITDEPTH {
    using Input = RGBv4;
    using Output = RGBv4;
    static RGBv4 apply(const RGBv4& in) {
        return {_mm_slli_epi32(in.r, Shift), _mm_slli_epi32(in.g, Shift),
                _mm_slli_epi32(in.b, Shift)};
    }
};

template <int Shift>
struct RGBv8_BITDEPTH {
    using Input = RGBv8;
    using Output = RGBv8;
    static RGBv8 apply(const RGBv8& in) {
        return {_mm_slli_epi16(in.r, Shift), _mm_slli_epi16(in.g, Shift),
                _mm_slli_epi16(in.b, Shift)};
    }
};

// Four pixels to 'r210': each component clamped to 0-1023, R << 20 | G << 10 | B, stored
// most significant byte first.
struct PACK_RGBv4_TO_R210 {
    using Input = RGBv4;
    static constexpr unsigned kBytes = 16;
    static constexpr bool kPacksTwo = true;

    template <class Store>
    static void apply(const RGBv4& in, uint8_t* dst) {
        // Saturating to 16 bits first keeps every value's side of 0 and 1023.
        const __m128i rg = detail::clamp10(_mm_packs_epi32(in.r, in.g));
        const __m128i bb = detail::clamp10(_mm_packs_epi32(in.b, in.b));
        __m128i high, low;
        detail::r210Halves(rg, _mm_srli_si128(rg, 8), bb, high, low);
        Store::store(dst, _mm_unpacklo_epi16(high, low));
    }

    // Two in one go (32 bytes: the pixels of `first`, then those of `second`).
    template <class Store>
    static void apply(const RGBv4& first, const RGBv4& second, uint8_t* dst) {
        detail::storeR210x8<Store>(_mm_packs_epi32(first.r, second.r),
                                   _mm_packs_epi32(first.g, second.g),
                                   _mm_packs_epi32(first.b, second.b), dst);
    }
};

// Eight pixels to 'r210': pixels 0-3, then 4-7.
struct PACK_RGBv8_TO_R210 {
    using Input = RGBv8;
    static constexpr unsigned kBytes = 32;
    static constexpr bool kPacksTwo = false;

    template <class Store>
    static void apply(const RGBv8& in, uint8_t* dst) {
        detail::storeR210x8<Store>(in.r, in.g, in.b, dst);
    }
};

}  // namespace QMH::PixelConversion
