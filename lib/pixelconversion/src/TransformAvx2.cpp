#include "TransformAvx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "Stages.h"

namespace QMH::PixelConversion {
namespace {

using Ymm = __m256i;

// Each pixel's colour sums are grouped as the SSE2 pipeline groups them (and the reference
// spells out): per component a first and a second partial sum, each floored on its own.
//   even pixel: first = Cb.cb + Y.y, second = Cr.cr
//   odd pixel:  first = Cb.cb,       second = Cr.cr + Y.y
// Here both come from one multiply-add over a 32-bit lane a pixel: `direct` holds (Cb, Y) of
// an even pixel and (Cr, Y) of an odd one, `crossed` the even pixel's Cr and the odd pixel's
// Cb. R has no Cb term and B no Cr term, so their lone-chroma sums share one multiply-add.
using Range = ComputerRange709;
static_assert(Range::Fixed(0, 1) == 0 && Range::Fixed(2, 2) == 0);

// (Built at compile time; the target only keeps the 256-bit return off the SSE2 ABI.)
[[gnu::target("avx2")]] constexpr Ymm Lanes(int16_t even0, int16_t even1, int16_t odd0,
                                            int16_t odd1) {
    return Ymm(__v16hi{even0, even1, odd0, odd1, even0, even1, odd0, odd1, even0, even1, odd0, odd1,
                       even0, even1, odd0, odd1});
}
[[gnu::target("avx2")]] constexpr Ymm Lanes32(uint32_t even, uint32_t odd) {
    return Ymm(__v8su{even, odd, even, odd, even, odd, even, odd});
}

constexpr int16_t C(int row, int column) {
    return Range::Fixed(row, column);
}
// Multiply-adds over `direct`: R, G and B, first sums of even pixels and second of odd ones.
constexpr Ymm kDirectR = Lanes(C(0, 1), C(0, 0), C(0, 2), C(0, 0));
constexpr Ymm kDirectG = Lanes(C(1, 1), C(1, 0), C(1, 2), C(1, 0));
constexpr Ymm kDirectB = Lanes(C(2, 1), C(2, 0), C(2, 2), C(2, 0));
// Over `crossed`: G's other sums, and R's of even pixels with B's of odd ones.
constexpr Ymm kCrossedG = Lanes(C(1, 2), 0, C(1, 1), 0);
constexpr Ymm kCrossedRB = Lanes(C(0, 2), 0, C(2, 1), 0);

// Input depth `InBits` to the 10-bit scale: R and G are floored at bit `kShift`, B one
// lower. A lane's bits below the floor cleared keep exactly its floored value, in place.
template <int InBits>
struct Scale {
    static constexpr int kShift = 14 - (10 - InBits);
    static constexpr uint32_t kFloor = ~((1u << kShift) - 1);
    static constexpr uint32_t kFloorB = ~((1u << (kShift - 1)) - 1);
    static constexpr Ymm kOffsets =
        Lanes(int16_t(128 << (InBits - 8)), int16_t(16 << (InBits - 8)),
              int16_t(128 << (InBits - 8)), int16_t(16 << (InBits - 8)));
};

constexpr Ymm kByteSwap = Ymm(__v32qi{3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                      3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12});

template <int Shift>
[[gnu::target("avx2"), gnu::always_inline]] inline Ymm Clamp10(Ymm v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()),
                            _mm256_set1_epi32(1023 << Shift));
}

// Eight pixels as 32 bytes of 'r210'. `samples`: four pairs in 16-bit lanes (Cb, Y, Cr, Y of
// each, two pairs a 128-bit half); `means`: in the same lanes, the rounded-up mean of each
// pair and the pair after it (only its chroma is read).
template <int InBits>
[[gnu::target("avx2"), gnu::always_inline]] inline Ymm ToR210(Ymm samples, Ymm means) {
    using S = Scale<InBits>;
    // (Cb, Y) of even pixels, (mean Cr, Y) of odd ones; then the even pixels' Cr and the odd
    // pixels' mean Cb.
    const Ymm direct = _mm256_sub_epi16(_mm256_blend_epi16(samples, means, 0x44), S::kOffsets);
    const Ymm crossed = _mm256_sub_epi16(
        _mm256_shuffle_epi32(_mm256_blend_epi32(samples, means, 0x55), 0xB1), S::kOffsets);
    const Ymm rb = _mm256_madd_epi16(crossed, kCrossedRB);
    const Ymm r = _mm256_add_epi32(
        _mm256_and_si256(_mm256_madd_epi16(direct, kDirectR), _mm256_set1_epi32(int(S::kFloor))),
        _mm256_and_si256(rb, Lanes32(S::kFloor, 0)));
    const Ymm g = _mm256_add_epi32(
        _mm256_and_si256(_mm256_madd_epi16(direct, kDirectG), _mm256_set1_epi32(int(S::kFloor))),
        _mm256_and_si256(_mm256_madd_epi16(crossed, kCrossedG), _mm256_set1_epi32(int(S::kFloor))));
    const Ymm b = _mm256_add_epi32(
        _mm256_and_si256(_mm256_madd_epi16(direct, kDirectB), _mm256_set1_epi32(int(S::kFloorB))),
        _mm256_and_si256(rb, Lanes32(0, S::kFloorB)));
    // R in its place (R << 4 in the high 16 bits of the word) and B in the low 16 bits share
    // one clamp of 16-bit lanes; G in its place (bits 10-19) has its own.
    static_assert(InBits == 8, "R << 4 fits 16 bits only for 8-bit samples (R at most 2043)");
    const Ymm rb16 = _mm256_blend_epi16(_mm256_slli_epi32(r, 20 - S::kShift),
                                        _mm256_srai_epi32(b, S::kShift - 1), 0x55);
    const Ymm word =
        _mm256_or_si256(_mm256_min_epi16(_mm256_max_epi16(rb16, _mm256_setzero_si256()),
                                         Lanes(1023, 1023 << 4, 1023, 1023 << 4)),
                        Clamp10<10>(_mm256_srai_epi32(g, S::kShift - 10)));
    return _mm256_shuffle_epi8(word, kByteSwap);
}

// Eight '2vuy' pixels from `block`, the pair after them from `next` + 12 (`next` is `block`
// one pair on).
[[gnu::target("avx2"), gnu::always_inline]] inline Ymm UYVYToR210(__m128i block, __m128i next) {
    const Ymm samples = _mm256_cvtepu8_epi16(block);
    return ToR210<8>(samples, _mm256_avg_epu16(samples, _mm256_cvtepu8_epi16(next)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

struct Stream32 {
    [[gnu::target("avx2"), gnu::always_inline]] static void store(uint8_t* p, Ymm v) {
        _mm256_stream_si256(reinterpret_cast<Ymm*>(p), v);
    }
};
struct Stream16 {
    [[gnu::target("avx2"), gnu::always_inline]] static void store(uint8_t* p, Ymm v) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(v, 1));
    }
};
struct Plain {
    [[gnu::target("avx2"), gnu::always_inline]] static void store(uint8_t* p, Ymm v) {
        _mm256_storeu_si256(reinterpret_cast<Ymm*>(p), v);
    }
};

using Unpack = UNPACK_UYVY_TO_UYVY444v8_T<SseFlag::SSE2>;

// A row; with `Head` (rows starting 16 bytes past a 32-byte boundary, at least 12 pixels) its
// first four pixels alone, so that the whole vectors after them are aligned.
template <class Store, bool Head>
[[gnu::target("avx2")]] void Row(const uint8_t* s, uint8_t* d, uint32_t width) {
    uint32_t x = 0;
    if constexpr (Head) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d),
                         _mm256_castsi256_si128(UYVYToR210(Load16(s), Load16(s + 4))));
        x = 4;
    }
    // Blocks whose next pair lies whole in the row read it there.
#pragma GCC unroll 2
    for (; x + 10 <= width; x += 8) {
        Store::store(d + 4 * x, UYVYToR210(Load16(s + 2 * x), Load16(s + 2 * x + 4)));
    }
    const uint32_t rem = width - x;  // 1 to 9
    if (rem == 8) {
        // Whole pairs to the end: the last pair is its own next.
        const __m128i block = Load16(s + 2 * x);
        const __m128i next = _mm_shuffle_epi8(
            block, _mm_setr_epi8(4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 12, 13, 14, 15));
        Store::store(d + 4 * x, UYVYToR210(block, next));
        return;
    }
    // The rest through a scratch that ends the row as the row-end rules say.
    alignas(32) uint8_t scratch[48] = {};
    alignas(32) uint8_t out[64];
    Unpack::PrepareTail(scratch, s, x, rem);
    Plain::store(out, UYVYToR210(Load16(scratch), Load16(scratch + 4)));
    if (rem > 8) {
        Plain::store(out + 32, UYVYToR210(Load16(scratch + 16), Load16(scratch + 20)));
    }
    std::memcpy(d + 4 * x, out, 4 * std::size_t(rem));
}

template <class Store, bool Head = false>
[[gnu::target("avx2")]] void Frame(const uint8_t* s, int32_t sourceRowBytes, uint8_t* d,
                                   int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        Row<Store, Head>(s + std::ptrdiff_t(y) * sourceRowBytes,
                         d + std::ptrdiff_t(y) * destinationRowBytes, width);
    }
}

}  // namespace

void ConvertUYVYFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) {
        return;
    }
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    // Streaming stores, whole aligned vectors where every row allows them; weakly ordered, so
    // fenced before the frame is handed on.
    const auto start = reinterpret_cast<uintptr_t>(destination);
    const bool rows32 = destinationRowBytes % 32 == 0;
    if (rows32 && start % 32 == 0) {
        Frame<Stream32>(s, sourceRowBytes, d, destinationRowBytes, width, height);
    } else if (rows32 && start % 32 == 16 && width >= 12) {
        Frame<Stream32, true>(s, sourceRowBytes, d, destinationRowBytes, width, height);
    } else if (((start | uint32_t(destinationRowBytes)) % 16) == 0) {
        Frame<Stream16>(s, sourceRowBytes, d, destinationRowBytes, width, height);
    } else {
        Frame<Plain>(s, sourceRowBytes, d, destinationRowBytes, width, height);
        return;
    }
    _mm_sfence();
}

}  // namespace QMH::PixelConversion
