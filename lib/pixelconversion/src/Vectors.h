// Vector values passed between conversion stages and the constants the stages read.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace QMH::PixelConversion {

namespace detail {
constexpr __m128i lanes32(uint32_t v) {
    return __m128i(__v4su{v, v, v, v});
}
constexpr __m128i lanes16(uint16_t v) {
    return __m128i(__v8hu{v, v, v, v, v, v, v, v});
}
}  // namespace detail

// Masks and the unit multiplier. Constant-initialised, so they are in place before any
// code runs and never change.
inline constexpr __m128i v4i_0xffff = detail::lanes32(0x0000FFFFu);
inline constexpr __m128i v4i_0xffff0000 = detail::lanes32(0xFFFF0000u);
inline constexpr __m128i v4i_0xff = detail::lanes32(0x000000FFu);
inline constexpr __m128i v4i_0xff00 = detail::lanes32(0x0000FF00u);
inline constexpr __m128i v4i_0xff0000 = detail::lanes32(0x00FF0000u);
inline constexpr __m128i v4i_0x3ff = detail::lanes32(0x000003FFu);
inline constexpr __m128i v8i_1 = detail::lanes16(0x0001);
inline constexpr __m128i v8i_0xff = detail::lanes16(0x00FF);
inline constexpr __m128i v8i_0x3ff = detail::lanes16(0x03FF);

// Two pixels of 4:4:4 Y'CbCr in 16-bit lanes, UYVY order per pixel: its Cb, the even luma
// of its pair, its Cr, the odd luma of its pair. Lanes 0-3 the even pixel, 4-7 the odd one.
struct UYVY444v8 {
    __m128i v;
};

// Four pixels of UYVY444v8: the unit the colour matrix converts at once.
struct UYVY444v8x2 {
    UYVY444v8 first, second;
};

// Four pixels, one signed 32-bit lane each.
struct RGBv4 {
    __m128i r, g, b;
};

// Eight pixels, one 16-bit lane each.
struct RGBv8 {
    __m128i r, g, b;
};

// How a step reads its source and writes its result.
struct AlignedLoads {
    static __m128i load(const uint8_t* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
};
struct UnalignedLoads {
    static __m128i load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
};
struct StreamingStores {
    static void store(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
};
struct OrdinaryStores {
    static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

// The first 32-bit word of a step's source (the chroma pair that follows the previous step).
inline __m128i loadWord(const uint8_t* p) {
    int32_t w;
    __builtin_memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}

}  // namespace QMH::PixelConversion
