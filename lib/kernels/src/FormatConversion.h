// Pixel-format conversion of rows, built from three parts: a source that reads pixels (or
// samples) of its format, an operation on them, and a sink that writes the destination
// format. Each converter has a scalar reference row and an SSE2 row that equals it bit for
// bit; both convert exactly `width` pixels: the vector row takes whole steps and finishes
// the row with the reference's own code, so nothing is read or written past the row.
//
// Rows may be converted in place when every destination pixel lies at or before its source
// pixel (the destination row no longer than the source row): a step reads all its pixels,
// and keeps the left neighbour the chroma filter needs, before it writes.
//
// These rows are also the building blocks of kernels that convert as one of their stages
// (the upsamplers that end in '2vuy'): call Converter::ReferenceRow or Converter::sse2Row
// with a row's source, destination and width.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernels/StreamingStores.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::kernels::format_conversion {

using pixelformats::Layout;

// Which in-place calls a converter supports.
enum class InPlace {
    kNo,
    kShorterRows,  // source and destination the same buffer, destination rows not longer
};

// What the registry keeps of a converter: the pixels of one vector step and the in-place
// calls it supports.
struct RowConversionSpec {
    int step;
    InPlace inPlace;
};

// ---- Bytes and words ---------------------------------------------------------------------

inline uint32_t loadLE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void storeLE32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Unaligned stores: as fast as aligned ones on aligned addresses, and any row bytes work.
inline void store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i set32(int32_t v) {
    return _mm_set1_epi32(v);
}
inline __m128i set16(int v) {
    return _mm_set1_epi16(int16_t(v));
}
// Two 16-bit values in every 32-bit lane: `low` then `high`.
inline __m128i setPair16(int low, int high) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16));
}
inline __m128i byteSwap32(__m128i v) {
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
}
inline __m128i field32(__m128i v, int shift, int32_t mask) {
    return _mm_and_si128(_mm_srli_epi32(v, shift), set32(mask));
}

template <uint32_t Format>
constexpr Layout kLayout = pixelformats::kFormat<Format>.layout;

template <uint32_t Format>
constexpr int bytesPerPixel() {
    static_assert(pixelformats::kFormat<Format>.groupPixels == 1);
    return int(pixelformats::kFormat<Format>.groupBytes);
}

// ---- RGB sources: 32-bit pixels of 8-bit or 10-bit components ------------------------------

struct Rgb {
    int32_t r, g, b, a;
};

// Four pixels, each component in the low bits of a 32-bit lane.
struct Planes {
    __m128i r, g, b, a;
};

template <uint32_t Format>
struct RgbSource {
    static constexpr Layout kLayout = format_conversion::kLayout<Format>;
    static constexpr int kBytes = bytesPerPixel<Format>();
    static_assert(kBytes == 4);

    // The 10-bit layouts as one native word.
    static uint32_t word(const uint8_t* p) {
        const uint32_t v = loadLE32(p);
        return kLayout == Layout::RGBX10LE ? v : __builtin_bswap32(v);
    }

    static Rgb read(const uint8_t* p) {
        if constexpr (kLayout == Layout::ARGB8) {
            return {p[1], p[2], p[3], p[0]};
        } else if constexpr (kLayout == Layout::BGRA8) {
            return {p[2], p[1], p[0], p[3]};
        } else if constexpr (kLayout == Layout::RGB10) {
            const uint32_t w = word(p);
            return {int32_t(w >> 20 & 0x3FF), int32_t(w >> 10 & 0x3FF), int32_t(w & 0x3FF), 0};
        } else {
            static_assert(kLayout == Layout::RGBX10 || kLayout == Layout::RGBX10LE);
            const uint32_t w = word(p);
            return {int32_t(w >> 22), int32_t(w >> 12 & 0x3FF), int32_t(w >> 2 & 0x3FF), 0};
        }
    }

    static Planes load4(const uint8_t* p) {
        __m128i v = load(p);
        if constexpr (kLayout == Layout::ARGB8) {
            return {field32(v, 8, 0xFF), field32(v, 16, 0xFF), _mm_srli_epi32(v, 24),
                    _mm_and_si128(v, set32(0xFF))};
        } else if constexpr (kLayout == Layout::BGRA8) {
            return {field32(v, 16, 0xFF), field32(v, 8, 0xFF), _mm_and_si128(v, set32(0xFF)),
                    _mm_srli_epi32(v, 24)};
        } else {
            if constexpr (kLayout != Layout::RGBX10LE) {
                v = byteSwap32(v);
            }
            const __m128i zero = _mm_setzero_si128();
            if constexpr (kLayout == Layout::RGB10) {
                return {field32(v, 20, 0x3FF), field32(v, 10, 0x3FF),
                        _mm_and_si128(v, set32(0x3FF)), zero};
            } else {
                return {_mm_srli_epi32(v, 22), field32(v, 12, 0x3FF), field32(v, 2, 0x3FF), zero};
            }
        }
    }
};

// ---- Pixel by pixel: 10-bit RGB to 'BGRA' or 'r210' ----------------------------------------

// Video range to full-range 8 bits: clamp((max(c - 64, 0) * K) >> 16, 0, 255).
template <int K>
struct VideoToFull8 {
    static int32_t apply(int32_t c) { return std::min((std::max(c - 64, 0) * K) >> 16, 255); }
    // Lanes hold values below 1024, so 16-bit arithmetic on their low halves is exact and
    // leaves the high halves zero.
    static __m128i apply(__m128i c) {
        const __m128i scaled = _mm_mulhi_epu16(_mm_subs_epu16(c, set16(64)), set16(K));
        return _mm_min_epi16(scaled, set32(255));
    }
};

// Full range, the top 8 bits.
struct Top8 {
    static int32_t apply(int32_t c) { return c >> 2; }
    static __m128i apply(__m128i c) { return _mm_srli_epi32(c, 2); }
};

// Full range into video range: ((c * 56119) >> 16) + 64.
struct FullToVideo10 {
    static int32_t apply(int32_t c) { return ((c * 56119) >> 16) + 64; }
    static __m128i apply(__m128i c) {
        return _mm_add_epi32(_mm_mulhi_epu16(c, set16(56119)), set32(64));
    }
};

struct Keep {
    static int32_t apply(int32_t c) { return c; }
    static __m128i apply(__m128i c) { return c; }
};

// 'BGRA' with alpha 255, or 'r210' (big-endian, bits 31-30 zero), from components in range.
template <uint32_t Format>
struct RgbSink {
    static constexpr Layout kLayout = format_conversion::kLayout<Format>;
    static_assert(bytesPerPixel<Format>() == 4);

    static void write(uint8_t* p, int32_t r, int32_t g, int32_t b) {
        if constexpr (kLayout == Layout::BGRA8) {
            p[0] = uint8_t(b);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
            p[3] = 255;
        } else {
            static_assert(kLayout == Layout::RGB10);
            storeLE32(p, __builtin_bswap32(uint32_t(r) << 20 | uint32_t(g) << 10 | uint32_t(b)));
        }
    }
    static void store4(uint8_t* p, __m128i r, __m128i g, __m128i b) {
        if constexpr (kLayout == Layout::BGRA8) {
            const __m128i v = _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 8)),
                                           _mm_or_si128(_mm_slli_epi32(r, 16), set32(-16777216)));
            store(p, v);
        } else {
            const __m128i v =
                _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 10)), _mm_slli_epi32(r, 20));
            store(p, byteSwap32(v));
        }
    }
};

template <uint32_t SourceFormat, class Op, uint32_t DestinationFormat>
struct PixelConversion {
    using Source = RgbSource<SourceFormat>;
    using Sink = RgbSink<DestinationFormat>;
    static constexpr uint32_t kSource = SourceFormat;
    static constexpr uint32_t kDestination = DestinationFormat;
    static constexpr InPlace kInPlace = InPlace::kNo;
    static constexpr int kStep = 4;

    static void referenceRow(const uint8_t* s, uint8_t* d, int32_t width, int32_t begin = 0) {
        for (int32_t x = begin; x < width; ++x) {
            const Rgb p = Source::read(s + 4 * x);
            Sink::write(d + 4 * x, Op::apply(p.r), Op::apply(p.g), Op::apply(p.b));
        }
    }
    static void sse2Row(const uint8_t* s, uint8_t* d, int32_t width) {
        int32_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const Planes p = Source::load4(s + 4 * x);
            Sink::store4(d + 4 * x, Op::apply(p.r), Op::apply(p.g), Op::apply(p.b));
        }
        referenceRow(s, d, width, x);
    }
};

// ---- RGB to Y'CbCr: '2vuy' or 'yuvA' ---------------------------------------------------------

// value = clamp(((sum of products + bias) >> shift) + offset, lo, hi), for luma from each
// pixel and for chroma from the [1 2 1] / 4 filtered pair of nested rounding averages,
// avg(p[2k], avg(p[2k - 1], p[2k + 1])). Left of a row is `black` when set, else pixel 0;
// right of a row of odd width (the last pair's missing pixel) is the last pixel.
struct YuvSpec {
    int16_t y[3], cb[3], cr[3];  // R G B
    int shift;
    int32_t yBias, cBias;
    int32_t yOffset, cOffset;
    int32_t lo, hi;
    int32_t black;  // 0: pixel 0 left of the row
};

// clang-format off
inline constexpr YuvSpec kSd8 = {{8414, 16519, 3208}, {-4857, -9535, 14392},
                                 {14392, -12052, -2340}, 15, 0, 0, 16, 128, 0, 255, 0};
inline constexpr YuvSpec kHd8 = {{5997, 20120, 2032}, {-3310, -11076, 14385},
                                 {14385, -13074, -1311}, 15, 0, 0, 16, 128, 0, 255, 0};
inline constexpr YuvSpec kSd10 = {{8414, 16519, 3208}, {-4857, -9535, 14392},
                                  {14392, -12052, -2340}, 13, 0, 0, 64, 512, 0, 1023, 0};
inline constexpr YuvSpec kSdVideoRgb = {{9806, 19230, 3739}, {-5647, -11103, 16750},
                                        {16750, -14041, -2709}, 17, -448, 16777216, 0, 0,
                                        1, 254, 64};
inline constexpr YuvSpec kHdVideoRgb = {{6982, 23427, 2366}, {-3854, -12896, 16750},
                                        {16750, -15224, -1526}, 17, -448, 16777216, 0, 0,
                                        1, 254, 64};
// clang-format on

inline int32_t avg(int32_t a, int32_t b) {
    return (a + b + 1) >> 1;
}

// '2vuy' (Cb Y0 Cr Y1 bytes a pair) or 'yuvA' (a little-endian word a pixel: chroma bits
// 0-9, Cb in the even pixel and Cr in the odd one, luma 10-19, alpha 20-27).
template <uint32_t Format>
struct YuvSink {
    static constexpr Layout kLayout = format_conversion::kLayout<Format>;
    static_assert(kLayout == Layout::kCbYCrY8 || kLayout == Layout::kCbYCrYA10);

    // Pair k; `both` false when the row ends after its first pixel.
    static void writePair(uint8_t* d, int32_t k, int32_t cb, int32_t y0, int32_t cr, int32_t y1,
                          int32_t a0, int32_t a1, bool both) {
        if constexpr (kLayout == Layout::kCbYCrY8) {
            uint8_t* p = d + 4 * k;
            p[0] = uint8_t(cb);
            p[1] = uint8_t(y0);
            if (both) {
                p[2] = uint8_t(cr);
                p[3] = uint8_t(y1);
            }
        } else {
            uint8_t* p = d + 8 * k;
            storeLE32(p, uint32_t(cb) | uint32_t(y0) << 10 | uint32_t(a0) << 20);
            if (both) {
                storeLE32(p + 4, uint32_t(cr) | uint32_t(y1) << 10 | uint32_t(a1) << 20);
            }
        }
    }
    // Eight pixels at pixel x: luma of pixels 0-3 and 4-7, chroma of pairs 0-3 (clamped,
    // 16-bit), alpha of pixels 0-3 and 4-7.
    static void store8(uint8_t* d, int32_t x, __m128i luma, __m128i chroma, __m128i a0,
                       __m128i a1) {
        if constexpr (kLayout == Layout::kCbYCrY8) {
            const __m128i c = _mm_unpacklo_epi16(chroma, _mm_srli_si128(chroma, 8));
            const __m128i lo = _mm_unpacklo_epi16(c, luma);
            const __m128i hi = _mm_unpackhi_epi16(c, luma);
            store(d + 2 * x, _mm_packus_epi16(lo, hi));
        } else {
            const __m128i zero = _mm_setzero_si128();
            const __m128i cb = _mm_unpacklo_epi16(chroma, zero);
            const __m128i cr = _mm_unpackhi_epi16(chroma, zero);
            const __m128i c0 = _mm_unpacklo_epi32(cb, cr);
            const __m128i c1 = _mm_unpackhi_epi32(cb, cr);
            const __m128i y0 = _mm_unpacklo_epi16(luma, zero);
            const __m128i y1 = _mm_unpackhi_epi16(luma, zero);
            store(d + 4 * x,
                  _mm_or_si128(_mm_or_si128(c0, _mm_slli_epi32(y0, 10)), _mm_slli_epi32(a0, 20)));
            store(d + 4 * x + 16,
                  _mm_or_si128(_mm_or_si128(c1, _mm_slli_epi32(y1, 10)), _mm_slli_epi32(a1, 20)));
        }
    }
};

template <uint32_t SourceFormat, const YuvSpec& S, uint32_t DestinationFormat>
struct RgbToYuv {
    using Source = RgbSource<SourceFormat>;
    using Sink = YuvSink<DestinationFormat>;
    static constexpr uint32_t kSource = SourceFormat;
    static constexpr uint32_t kDestination = DestinationFormat;
    static constexpr InPlace kInPlace = InPlace::kShorterRows;
    static constexpr int kStep = 8;

    static int32_t scale(int32_t sum, int32_t bias, int32_t offset) {
        return std::clamp(((sum + bias) >> S.shift) + offset, S.lo, S.hi);
    }
    static int32_t dot(const int16_t (&m)[3], const Rgb& p) {
        return m[0] * p.r + m[1] * p.g + m[2] * p.b;
    }
    static int32_t luma(const Rgb& p) { return scale(dot(S.y, p), S.yBias, S.yOffset); }

    // The pixel left of pixel 0.
    static Rgb leftOfRow(const uint8_t* s) {
        return S.black != 0 ? Rgb{S.black, S.black, S.black, 0} : Source::read(s);
    }

    // Pixels begin (even) .. width - 1; `left` is pixel begin - 1 as read before any write.
    static void referenceRow(const uint8_t* s, uint8_t* d, int32_t width, int32_t begin, Rgb left) {
        for (int32_t x = begin; x < width; x += 2) {
            const bool both = x + 1 < width;
            const Rgb p0 = Source::read(s + 4 * x);
            const Rgb p1 = both ? Source::read(s + 4 * (x + 1)) : p0;
            const Rgb c = {avg(p0.r, avg(left.r, p1.r)), avg(p0.g, avg(left.g, p1.g)),
                           avg(p0.b, avg(left.b, p1.b)), 0};
            Sink::writePair(d, x / 2, scale(dot(S.cb, c), S.cBias, S.cOffset), luma(p0),
                            scale(dot(S.cr, c), S.cBias, S.cOffset), luma(p1), p0.a, p1.a, both);
            left = p1;
        }
    }
    static void referenceRow(const uint8_t* s, uint8_t* d, int32_t width) {
        if (width > 0) {
            referenceRow(s, d, width, 0, leftOfRow(s));
        }
    }

    // The sums of one matrix row over four pixels, 32-bit.
    // R and G of a lane packed into its two halves, as the multiply-adds take them; the
    // filter's word averages work on them alike.
    static __m128i rg(__m128i r, __m128i g) { return _mm_or_si128(r, _mm_slli_epi32(g, 16)); }
    static __m128i dot4(const int16_t (&m)[3], __m128i rg, __m128i b) {
        return _mm_add_epi32(_mm_madd_epi16(rg, setPair16(m[0], m[1])),
                             _mm_madd_epi16(b, setPair16(m[2], 0)));
    }
    static __m128i scale4(__m128i sum, int32_t bias, int32_t offset) {
        return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sum, set32(bias)), S.shift),
                             set32(offset));
    }
    static __m128i clamp16(__m128i v) {
        return _mm_min_epi16(_mm_max_epi16(v, set16(S.lo)), set16(S.hi));
    }
    static __m128i evens(__m128i a, __m128i b) {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    }
    static __m128i odds(__m128i a, __m128i b) {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    }
    // The chroma source of four pairs: avg(even, avg(odd before, odd after)); `left` holds
    // the pixel before the first pair in lane 0 and becomes the last pixel of these eight.
    static __m128i filter(__m128i a, __m128i b, __m128i& left) {
        const __m128i odd = odds(a, b);
        const __m128i before = _mm_or_si128(_mm_slli_si128(odd, 4), left);
        left = _mm_srli_si128(b, 12);
        return _mm_avg_epu16(evens(a, b), _mm_avg_epu16(before, odd));
    }

    // 8-bit sources keep whole pixels: the filter averages bytes, and a matrix row is one
    // multiply-add of each pixel's four channels (alpha weighted 0) and a sum of the halves.
    static constexpr bool kByteChannels =
        Source::kLayout == Layout::ARGB8 || Source::kLayout == Layout::BGRA8;
    static __m128i weights(const int16_t (&m)[3]) {
        return Source::kLayout == Layout::ARGB8
                   ? _mm_setr_epi16(0, m[0], m[1], m[2], 0, m[0], m[1], m[2])
                   : _mm_setr_epi16(m[2], m[1], m[0], 0, m[2], m[1], m[0], 0);
    }
    // The sums of four pixels (lo: pixels 0-1, hi: pixels 2-3, as 16-bit channels).
    static __m128i dot4(__m128i lo, __m128i hi, __m128i weights) {
        const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(lo, weights));
        const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(hi, weights));
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    }
    static __m128i alpha(__m128i pixels) {
        return Source::kLayout == Layout::ARGB8 ? _mm_and_si128(pixels, set32(0xFF))
                                                : _mm_srli_epi32(pixels, 24);
    }
    static void sse2RowBytes(const uint8_t* s, uint8_t* d, int32_t width) {
        const __m128i wy = weights(S.y), wb = weights(S.cb), wr = weights(S.cr);
        const __m128i zero = _mm_setzero_si128();
        __m128i left = _mm_cvtsi32_si128(int32_t(loadLE32(s)));  // pixel 0 left of itself
        int32_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const __m128i a = load(s + 4 * x);
            const __m128i b = load(s + 4 * x + 16);
            const __m128i y0 = dot4(_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero), wy);
            const __m128i y1 = dot4(_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero), wy);
            const __m128i a2 = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i b2 = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i even = _mm_unpacklo_epi64(a2, b2);
            const __m128i odd = _mm_unpackhi_epi64(a2, b2);
            const __m128i before = _mm_or_si128(_mm_slli_si128(odd, 4), left);
            left = _mm_srli_si128(b, 12);
            const __m128i c = _mm_avg_epu8(even, _mm_avg_epu8(before, odd));
            const __m128i cl = _mm_unpacklo_epi8(c, zero), ch = _mm_unpackhi_epi8(c, zero);
            const __m128i u = scale4(dot4(cl, ch, wb), S.cBias, S.cOffset);
            const __m128i v = scale4(dot4(cl, ch, wr), S.cBias, S.cOffset);
            Sink::store8(d, x,
                         clamp16(_mm_packs_epi32(scale4(y0, S.yBias, S.yOffset),
                                                 scale4(y1, S.yBias, S.yOffset))),
                         clamp16(_mm_packs_epi32(u, v)), alpha(a), alpha(b));
        }
        if (x < width) {
            uint8_t pixel[4];
            storeLE32(pixel, uint32_t(_mm_cvtsi128_si32(left)));
            referenceRow(s, d, width, x, Source::read(pixel));
        }
    }

    // AVX2, for 8-bit sources into '2vuy': sixteen pixels a step, laid out so that no value
    // crosses a 128-bit lane: the low lane works on pixels 0-3 and 8-11, the high lane on 4-7
    // and 12-15, so each lane ends with the bytes of eight whole pixels, put in order by one
    // byte shuffle. A matrix row is two multiply-adds of the pixels' even and odd bytes as
    // 16-bit words, with no sum across lanes. The chroma filter runs on whole pixels in
    // place, the left neighbour from a second load one pixel earlier (in place, that pixel is
    // still unwritten: the destination lags the source by half a row); the even pixels are
    // kept. Aligned rows are streamed (StreamingStores.h).
    static constexpr bool kAvx2 = kByteChannels && Sink::kLayout == Layout::kCbYCrY8;
    // Weights of the even bytes (words 0, 2 of a pixel) and of the odd bytes (1, 3).
    [[gnu::target("avx2")]] static __m256i evenByteWeights(const int16_t (&m)[3]) {
        return Source::kLayout == Layout::ARGB8 ? pair256(0, m[1]) : pair256(m[2], m[0]);
    }
    [[gnu::target("avx2")]] static __m256i oddByteWeights(const int16_t (&m)[3]) {
        return Source::kLayout == Layout::ARGB8 ? pair256(m[0], m[2]) : pair256(m[1], 0);
    }
    [[gnu::target("avx2")]] static __m256i pair256(int low, int high) {
        return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16));
    }
    // One matrix row over eight pixels, 32-bit sums: a pixel's bytes 0 and 2 and its bytes 1
    // and 3 as word pairs.
    [[gnu::target("avx2")]] static __m256i dot8(__m256i evens, __m256i odds, __m256i we,
                                                __m256i wo) {
        return _mm256_add_epi32(_mm256_madd_epi16(evens, we), _mm256_madd_epi16(odds, wo));
    }
    // ((sum + bias) >> shift) + offset as one shift: the offset is a whole multiple of the
    // divisor, so adding it before the floor changes nothing.
    [[gnu::target("avx2")]] static __m256i scale8(__m256i sum, int32_t bias, int32_t offset) {
        return _mm256_srai_epi32(
            _mm256_add_epi32(sum, _mm256_set1_epi32(bias + offset * (1 << S.shift))), S.shift);
    }
    // Saturating packs to bytes clamp to 0..255 by themselves.
    [[gnu::target("avx2")]] static __m256i clamp16x16(__m256i v) {
        if constexpr (S.lo == 0 && S.hi == 255) {
            return v;
        } else {
            return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(int16_t(S.lo))),
                                    _mm256_set1_epi16(int16_t(S.hi)));
        }
    }
    // Pixels at `low` in the low lane and at `high` in the high one.
    [[gnu::target("avx2")]] static __m256i loadLanes(const uint8_t* low, const uint8_t* high) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(load(low)), load(high), 1);
    }
    [[gnu::target("avx2")]] static void avx2Row(const uint8_t* s, uint8_t* d, int32_t width) {
        if constexpr (!kAvx2) {
            sse2Row(s, d, width);
        } else {
            if (width <= 0) {
                return;
            }
            const __m256i ye = evenByteWeights(S.y), yo = oddByteWeights(S.y);
            const __m256i be = evenByteWeights(S.cb), bo = oddByteWeights(S.cb);
            const __m256i re = evenByteWeights(S.cr), ro = oddByteWeights(S.cr);
            const __m256i lowBytes = _mm256_set1_epi16(0xFF);
            // Per lane: luma of pixels 0-7, Cb and Cr of pairs 0-3, to Cb Y Cr Y order.
            const __m256i order = _mm256_broadcastsi128_si256(
                _mm_setr_epi8(8, 0, 12, 1, 9, 2, 13, 3, 10, 4, 14, 5, 11, 6, 15, 7));
            const RowStores stores = rowStoresFor(d);
            int32_t x = 0;
            for (; x + 16 <= width; x += 16) {
                const uint8_t* p = s + 4 * x;
                // Pixels 0-3 | 8-11 and 4-7 | 12-15, and each one's left neighbour (pixel 0
                // its own).
                const __m256i a = loadLanes(p, p + 32);
                const __m256i b = loadLanes(p + 16, p + 48);
                const __m128i first =
                    x == 0 ? _mm_shuffle_epi32(load(p), _MM_SHUFFLE(2, 1, 0, 0)) : load(p - 4);
                const __m256i aLeft =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(first), load(p + 28), 1);
                const __m256i bLeft = loadLanes(p + 12, p + 44);
                const __m256i ya =
                    scale8(dot8(_mm256_and_si256(a, lowBytes), _mm256_srli_epi16(a, 8), ye, yo),
                           S.yBias, S.yOffset);
                const __m256i yb =
                    scale8(dot8(_mm256_and_si256(b, lowBytes), _mm256_srli_epi16(b, 8), ye, yo),
                           S.yBias, S.yOffset);
                // Each even pixel with its left and right neighbours, then pairs 0-3 | 4-7.
                const __m256i ca =
                    _mm256_avg_epu8(a, _mm256_avg_epu8(aLeft, _mm256_srli_epi64(a, 32)));
                const __m256i cb =
                    _mm256_avg_epu8(b, _mm256_avg_epu8(bLeft, _mm256_srli_epi64(b, 32)));
                const __m256i c = _mm256_castps_si256(_mm256_shuffle_ps(
                    _mm256_castsi256_ps(ca), _mm256_castsi256_ps(cb), _MM_SHUFFLE(2, 0, 2, 0)));
                const __m256i ce = _mm256_and_si256(c, lowBytes), co = _mm256_srli_epi16(c, 8);
                const __m256i u = scale8(dot8(ce, co, be, bo), S.cBias, S.cOffset);
                const __m256i v = scale8(dot8(ce, co, re, ro), S.cBias, S.cOffset);
                const __m256i bytes = _mm256_packus_epi16(clamp16x16(_mm256_packs_epi32(ya, yb)),
                                                          clamp16x16(_mm256_packs_epi32(u, v)));
                store32(d + 2 * x, _mm256_shuffle_epi8(bytes, order), stores);
            }
            if (x < width) {
                referenceRow(s, d, width, x, x == 0 ? leftOfRow(s) : Source::read(s + 4 * x - 4));
            }
        }
    }

    static void sse2Row(const uint8_t* s, uint8_t* d, int32_t width) {
        if (width <= 0) {
            return;
        }
        if constexpr (kByteChannels) {
            sse2RowBytes(s, d, width);
            return;
        }
        const Rgb first = leftOfRow(s);
        __m128i lrg = _mm_cvtsi32_si128(first.r | first.g << 16);
        __m128i lb = _mm_cvtsi32_si128(first.b);
        int32_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const Planes p0 = Source::load4(s + 4 * x);
            const Planes p1 = Source::load4(s + 4 * x + 16);
            const __m128i rg0 = rg(p0.r, p0.g), rg1 = rg(p1.r, p1.g);
            const __m128i crg = filter(rg0, rg1, lrg);
            const __m128i cb = filter(p0.b, p1.b, lb);
            const __m128i y0 = scale4(dot4(S.y, rg0, p0.b), S.yBias, S.yOffset);
            const __m128i y1 = scale4(dot4(S.y, rg1, p1.b), S.yBias, S.yOffset);
            const __m128i u = scale4(dot4(S.cb, crg, cb), S.cBias, S.cOffset);
            const __m128i v = scale4(dot4(S.cr, crg, cb), S.cBias, S.cOffset);
            Sink::store8(d, x, clamp16(_mm_packs_epi32(y0, y1)), clamp16(_mm_packs_epi32(u, v)),
                         p0.a, p1.a);
        }
        if (x < width) {
            const int32_t rg = _mm_cvtsi128_si32(lrg);
            const Rgb left = {rg & 0xFFFF, rg >> 16, _mm_cvtsi128_si32(lb), 0};
            referenceRow(s, d, width, x, left);
        }
    }
};

// ---- 'v210' to '2vuy' ------------------------------------------------------------------------

// Sample i of a 'v210' row (Cb Y Cr Y ... order, three to a little-endian word).
inline int32_t v210Sample(const uint8_t* row, int32_t i) {
    return int32_t(loadLE32(row + 4 * (i / 3)) >> (10 * (i % 3)) & 0x3FF);
}

// Every sample its top 8 bits.
struct V210Top8 {
    static void pair(int32_t (&s)[4]) {
        for (int32_t& v : s) {
            v >>= 2;
        }
    }
    // One group of four words (six pixels) to its twelve bytes, in bytes 0-11.
    static __m128i group(__m128i w) {
        const __m128i v = _mm_or_si128(_mm_or_si128(field32(w, 2, 0xFF), field32(w, 4, 0xFF00)),
                                       field32(w, 6, 0xFF0000));
        // Three bytes a word, then six bytes a 64-bit lane, then twelve.
        const __m128i q =
            _mm_or_si128(_mm_and_si128(v, _mm_set1_epi64x(0xFFFFFF)),
                         _mm_and_si128(_mm_srli_epi64(v, 8), _mm_set1_epi64x(0xFFFFFF000000)));
        const __m128i lo = _mm_and_si128(q, _mm_set_epi64x(0, 0xFFFFFFFFFFFF));
        const __m128i hi = _mm_srli_si128(_mm_and_si128(q, _mm_set_epi64x(0xFFFFFFFFFFFF, 0)), 2);
        return _mm_or_si128(lo, hi);
    }
};

// BT.709 to BT.601 on each pair, 10-bit samples in, 8-bit samples out.
struct V210Bt709To601 {
    static void pair(int32_t (&s)[4]) {
        const int32_t cb = s[0], y0 = s[1], cr = s[2], y1 = s[3];
        auto y = [&](int32_t v) {
            return std::clamp((16499 * v + 1662 * cb + 3207 * cr - 2500288) >> 16, 0, 255);
        };
        s[0] = std::clamp((16217 * cb - 1822 * cr + 1018368) >> 16, 0, 255);
        s[1] = y(y0);
        s[2] = std::clamp((-1177 * cb + 16114 * cr + 740864) >> 16, 0, 255);
        s[3] = y(y1);
    }
    static __m128i group(__m128i w) {
        const __m128i s0 = _mm_and_si128(w, set32(0x3FF));
        const __m128i s1 = field32(w, 10, 0x3FF);
        const __m128i s2 = field32(w, 20, 0x3FF);
        // The three pairs of the group, one a lane: word j holds samples 3j .. 3j + 2.
        auto next = [](__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 2, 1)); };
        const __m128i m0 = _mm_set_epi32(0, 0, 0, -1);
        const __m128i m1 = _mm_set_epi32(0, 0, -1, 0);
        const __m128i m2 = _mm_set_epi32(0, -1, 0, 0);
        auto pick = [&](__m128i a, __m128i b, __m128i c) {
            return _mm_or_si128(_mm_or_si128(_mm_and_si128(m0, a), _mm_and_si128(m1, b)),
                                _mm_and_si128(m2, c));
        };
        const __m128i n0 = next(s0), n1 = next(s1), n2 = next(s2);
        const __m128i cb = pick(s0, s1, s2);
        const __m128i y0 = pick(s1, s2, n0);
        const __m128i cr = pick(s2, n0, n1);
        const __m128i y1 = pick(n0, n1, n2);
        const __m128i cbcr = _mm_or_si128(cb, _mm_slli_epi32(cr, 16));
        const __m128i u = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(cbcr, setPair16(16217, -1822)), set32(1018368)), 16);
        const __m128i v = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(cbcr, setPair16(-1177, 16114)), set32(740864)), 16);
        const __m128i t =
            _mm_add_epi32(_mm_madd_epi16(cbcr, setPair16(1662, 3207)), set32(-2500288));
        const __m128i luma = setPair16(16499, 0);
        const __m128i l0 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(y0, luma), t), 16);
        const __m128i l1 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(y1, luma), t), 16);
        // Bytes Cb0-3 Cr0-3 Y0 0-3 Y1 0-3, saturated to 0..255, then pair by pair.
        const __m128i c = _mm_packus_epi16(_mm_packs_epi32(u, v), _mm_packs_epi32(l0, l1));
        const __m128i x = _mm_unpacklo_epi8(c, _mm_srli_si128(c, 8));
        const __m128i pairs = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));
        return _mm_and_si128(pairs, _mm_set_epi32(0, -1, -1, -1));
    }
};

template <class Op>
struct V210To2vuy {
    static constexpr uint32_t kSource = qmhFormat10BitYUV;
    static constexpr uint32_t kDestination = qmhFormat8BitYUV;
    static constexpr InPlace kInPlace = InPlace::kNo;
    static constexpr int kStep = 24;  // four groups: 64 bytes in, 48 out

    // Pixels begin (even) .. width - 1. A 'v210' row holds whole groups of six pixels, so the
    // last pair of an odd width is read whole; only its first pixel is written.
    static void referenceRow(const uint8_t* s, uint8_t* d, int32_t width, int32_t begin = 0) {
        for (int32_t x = begin; x < width; x += 2) {
            int32_t p[4];
            for (int i = 0; i < 4; ++i) {
                p[i] = v210Sample(s, 2 * x + i);
            }
            Op::pair(p);
            const int n = x + 1 < width ? 4 : 2;
            for (int i = 0; i < n; ++i) {
                d[2 * x + i] = uint8_t(p[i]);
            }
        }
    }
    static void sse2Row(const uint8_t* s, uint8_t* d, int32_t width) {
        int32_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const uint8_t* g = s + x / 6 * 16;
            const __m128i g0 = Op::group(load(g));
            const __m128i g1 = Op::group(load(g + 16));
            const __m128i g2 = Op::group(load(g + 32));
            const __m128i g3 = Op::group(load(g + 48));
            uint8_t* o = d + 2 * x;
            store(o, _mm_or_si128(g0, _mm_slli_si128(g1, 12)));
            store(o + 16, _mm_or_si128(_mm_srli_si128(g1, 4), _mm_slli_si128(g2, 8)));
            store(o + 32, _mm_or_si128(_mm_srli_si128(g2, 8), _mm_slli_si128(g3, 4)));
        }
        referenceRow(s, d, width, x);
    }
};

// ---- Start-of-frame tokens and gamma ---------------------------------------------------------

// 32-bit pixels copied, the little-endian value 0x0000FFFF written as 0x0000FEFF.
struct SofTokens {
    static constexpr uint32_t kSource = qmhFormat8BitARGB;
    static constexpr uint32_t kDestination = qmhFormat8BitARGB;
    static constexpr InPlace kInPlace = InPlace::kShorterRows;
    static constexpr int kStep = 4;

    static void referenceRow(const uint8_t* s, uint8_t* d, int32_t width, int32_t begin = 0) {
        for (int32_t x = begin; x < width; ++x) {
            const uint32_t v = loadLE32(s + 4 * x);
            storeLE32(d + 4 * x, v == 0x0000FFFF ? 0x0000FEFF : v);
        }
    }
    static void sse2Row(const uint8_t* s, uint8_t* d, int32_t width) {
        int32_t x = 0;
        for (; x + kStep <= width; x += kStep) {
            const __m128i v = load(s + 4 * x);
            const __m128i token = _mm_cmpeq_epi32(v, set32(0x0000FFFF));
            store(d + 4 * x, _mm_sub_epi32(v, _mm_and_si128(token, set32(0x100))));
        }
        referenceRow(s, d, width, x);
    }
};

// R, G and B through a table of 256 bytes; alpha copied.
template <uint32_t Format>
struct Gamma {
    static constexpr uint32_t kSource = Format;
    static constexpr uint32_t kDestination = Format;
    static constexpr InPlace kInPlace = InPlace::kShorterRows;
    static constexpr int kAlpha = kLayout<Format> == Layout::ARGB8 ? 0 : 3;
    static_assert(kLayout<Format> == Layout::ARGB8 || kLayout<Format> == Layout::BGRA8);

    static void referenceRow(const uint8_t* s, uint8_t* d, int32_t width, const uint8_t* table) {
        for (int32_t x = 0; x < width; ++x) {
            for (int i = 0; i < 4; ++i) {
                d[4 * x + i] = i == kAlpha ? s[4 * x + i] : table[s[4 * x + i]];
            }
        }
    }
};

// ---- The members -----------------------------------------------------------------------------

using V210ToYuv8 = V210To2vuy<V210Top8>;
using V210Bt709ToYuv8Bt601 = V210To2vuy<V210Bt709To601>;
using ArgbToSd2vuy = RgbToYuv<qmhFormat8BitARGB, kSd8, qmhFormat8BitYUV>;
using ArgbToHd2vuy = RgbToYuv<qmhFormat8BitARGB, kHd8, qmhFormat8BitYUV>;
using BgraToSd2vuy = RgbToYuv<qmhFormat8BitBGRA, kSd8, qmhFormat8BitYUV>;
using BgraToHd2vuy = RgbToYuv<qmhFormat8BitBGRA, kHd8, qmhFormat8BitYUV>;
using ArgbToSdYuva = RgbToYuv<qmhFormat8BitARGB, kSd10, qmhFormat10BitYUVA>;
using BgraToSdYuva = RgbToYuv<qmhFormat8BitBGRA, kSd10, qmhFormat10BitYUVA>;
using R210ToSd2vuy = RgbToYuv<qmhFormat10BitRGB, kSdVideoRgb, qmhFormat8BitYUV>;
using R210ToHd2vuy = RgbToYuv<qmhFormat10BitRGB, kHdVideoRgb, qmhFormat8BitYUV>;
using R210ToBgra = PixelConversion<qmhFormat10BitRGB, VideoToFull8<19065>, qmhFormat8BitBGRA>;
using R10BToBgra = PixelConversion<qmhFormat10BitRGBX_FULL, Top8, qmhFormat8BitBGRA>;
using R10LToBgra = PixelConversion<qmhFormat10BitRGBXLE_FULL, Top8, qmhFormat8BitBGRA>;
using R10bToBgra = PixelConversion<qmhFormat10BitRGBX, VideoToFull8<19077>, qmhFormat8BitBGRA>;
using R10lToBgra = PixelConversion<qmhFormat10BitRGBXLE, VideoToFull8<19077>, qmhFormat8BitBGRA>;
using R10BToR210 = PixelConversion<qmhFormat10BitRGBX_FULL, FullToVideo10, qmhFormat10BitRGB>;
using R10LToR210 = PixelConversion<qmhFormat10BitRGBXLE_FULL, FullToVideo10, qmhFormat10BitRGB>;
using R10bToR210 = PixelConversion<qmhFormat10BitRGBX, Keep, qmhFormat10BitRGB>;
using R10lToR210 = PixelConversion<qmhFormat10BitRGBXLE, Keep, qmhFormat10BitRGB>;
using GammaArgb = Gamma<qmhFormat8BitARGB>;
using GammaBgra = Gamma<qmhFormat8BitBGRA>;

}  // namespace qmh::kernels::format_conversion
