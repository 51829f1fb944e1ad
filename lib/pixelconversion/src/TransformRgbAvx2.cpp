#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "Avx2Frames.h"
#include "TransformAvx2.h"

namespace QMH::PixelConversion {
namespace {

using Ymm = __m256i;
using qmh::kernels::RowStores;

// A byte shuffle giving each 4-byte lane the bytes `picks` of its own pixel (-1: zero).
template <std::size_t... K>
[[gnu::target("avx2")]] constexpr Ymm laneBytes(std::array<int, 4> picks,
                                                std::index_sequence<K...>) {
    return Ymm(__v32qi{char(picks[K % 4] < 0 ? -1 : int(K % 16 / 4 * 4) + picks[K % 4])...});
}
[[gnu::target("avx2")]] constexpr Ymm laneBytes(std::array<int, 4> picks) {
    return laneBytes(picks, std::make_index_sequence<32>());
}

// Where R, G and B lie in a source pixel.
struct Layout {
    int r, g, b;
};
constexpr Layout kArgb{1, 2, 3};
constexpr Layout kBgra{2, 1, 0};

constexpr Ymm kWordBytes = laneBytes({3, 2, 1, 0});
// G << 12 | B << 2 from (G, B) in the halves of a lane.
constexpr Ymm kGreenBlue =
    Ymm(__v16hi{4096, 4, 4096, 4, 4096, 4, 4096, 4, 4096, 4, 4096, 4, 4096, 4, 4096, 4});

// Eight pixels, one 32-bit lane each, to 'r210'. The 10-bit components are the 8-bit ones
// shifted by 2, never past 1023: R << 22 | G << 12 | B << 2, G and B placed by one
// multiply-add, R by a byte shuffle to the top of the lane and a shift.
template <Layout L>
[[gnu::target("avx2"), gnu::always_inline]] inline Ymm toR210(Ymm pixels) {
    constexpr Ymm kGB = laneBytes({L.g, -1, L.b, -1});
    constexpr Ymm kR = laneBytes({-1, -1, -1, L.r});
    const Ymm gb = _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, kGB), kGreenBlue);
    const Ymm r = _mm256_srli_epi32(_mm256_shuffle_epi8(pixels, kR), 2);
    return _mm256_shuffle_epi8(_mm256_or_si256(gb, r), kWordBytes);
}

[[gnu::target("avx2"), gnu::always_inline]] inline Ymm load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Ymm*>(p));
}

// A row; with `Head` (rows starting 16 bytes past a 32-byte boundary, at least 8 pixels) its
// first four pixels alone, so that the whole vectors after them are aligned.
template <Layout L, RowStores Kind, bool Head>
[[gnu::target("avx2")]] void row(const uint8_t* s, uint8_t* d, uint32_t width) {
    uint32_t x = 0;
    if constexpr (Head) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(toR210<L>(load(s))));
        x = 4;
    }
    for (; x + 8 <= width; x += 8) {
        qmh::kernels::store32(d + 4 * x, toR210<L>(load(s + 4 * x)), Kind);
    }
    if (const uint32_t rem = width - x; rem > 0) {
        alignas(32) uint8_t scratch[32] = {};
        std::memcpy(scratch, s + 4 * x, 4 * std::size_t(rem));
        _mm256_store_si256(reinterpret_cast<Ymm*>(scratch), toR210<L>(load(scratch)));
        std::memcpy(d + 4 * x, scratch, 4 * std::size_t(rem));
    }
}

template <Layout L>
void frame(const void* source, int32_t sourceRowBytes, void* destination,
           int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    convertRows(source, sourceRowBytes, destination, destinationRowBytes, width, height, 8,
                [width](auto kind, auto head, const uint8_t* s, uint8_t* d) {
                    row<L, decltype(kind)::value, decltype(head)::value>(s, d, width);
                });
}

}  // namespace

void convertArgbFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    frame<kArgb>(source, sourceRowBytes, destination, destinationRowBytes, width, height);
}

void convertBgraFrameToR210Avx2(const void* source, int32_t sourceRowBytes, void* destination,
                                int32_t destinationRowBytes, uint32_t width, uint32_t height) {
    frame<kBgra>(source, sourceRowBytes, destination, destinationRowBytes, width, height);
}

}  // namespace QMH::PixelConversion
