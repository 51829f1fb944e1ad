#include <emmintrin.h>

#include <utility>

#include "scrivel/HorizontalDownsample.h"
#include "scrivel/HorizontalDownsampleTables.h"

namespace qmh::scrivel {
namespace {

// The weights of each group of eight output bytes, one 16-bit lane each.
template <std::size_t N>
struct Weights {
    alignas(16) std::int16_t w[N];
};
template <std::size_t N>
constexpr Weights<N> weightsOf(const std::array<DownsampleTap, N>& taps) {
    Weights<N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out.w[i] = taps[i].w;
    }
    return out;
}
constexpr Weights<k3To2OutputBytes> k3To2Weights = weightsOf(k3To2Block);
constexpr Weights<k4To3OutputBytes> k4To3Weights = weightsOf(k4To3Block);

// Source bytes read one by one into the eight lanes of output bytes G x 8 to G x 8 + 7.
template <const auto& Taps, std::size_t G, std::size_t... L>
inline void gather(const std::uint8_t* in, __m128i& a, __m128i& b, std::index_sequence<L...>) {
    a = _mm_setzero_si128();
    b = _mm_setzero_si128();
    ((a = _mm_insert_epi16(a, in[Taps[G * 8 + L].a], int(L))), ...);
    ((b = _mm_insert_epi16(b, in[Taps[G * 8 + L].b], int(L))), ...);
}

// Eight output values in 16-bit lanes: B + (((A - B) x w) >> 7).
template <const auto& Taps, const auto& W, std::size_t G>
inline __m128i group(const std::uint8_t* in) {
    __m128i a, b;
    gather<Taps, G>(in, a, b, std::make_index_sequence<8>());
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(W.w + G * 8));
    return _mm_add_epi16(b, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(a, b), w), 7));
}

// One block: pairs of groups saturated into 16-byte stores. Stores that take any address: the
// callers' rows are 16-byte aligned, but a width of another kind gives rows that are not, and an
// aligned store there would fault.
template <const auto& Taps, const auto& W, std::size_t... P>
inline void storeBlock(const std::uint8_t* in, std::uint8_t* out, std::index_sequence<P...>) {
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * P),
                      _mm_packus_epi16(group<Taps, W, 2 * P>(in), group<Taps, W, 2 * P + 1>(in))),
     ...);
}

template <const auto& Taps, const auto& W>
void downsample(int sourceBytes, int blocks, const void* source, void* destination,
                int32_t srcRowBytes, int32_t height, int32_t outputWidth) {
    constexpr std::size_t kStores = Taps.size() / 16;
    const auto* src = static_cast<const std::uint8_t*>(source);
    auto* dst = static_cast<std::uint8_t*>(destination);
    const std::ptrdiff_t dstRowBytes = 2 * std::ptrdiff_t(outputWidth);
    for (int32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = src + std::ptrdiff_t(y) * srcRowBytes;
        std::uint8_t* out = dst + y * dstRowBytes;
        for (int block = 0; block < blocks; ++block) {
            storeBlock<Taps, W>(in, out, std::make_index_sequence<kStores>());
            in += sourceBytes;
            out += Taps.size();
        }
    }
}

}  // namespace
}  // namespace qmh::scrivel

using namespace qmh::scrivel;

void Horizontal_Downsample_2vuy_3_to_2_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t height) {
    downsample<k3To2Block, k3To2Weights>(k3To2SourceBytes, width / 12, source, destination,
                                         srcRowBytes, height, 2 * width / 3);
}

void Horizontal_Downsample_2vuy_4_to_3_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t height) {
    downsample<k4To3Block, k4To3Weights>(k4To3SourceBytes, width / 32, source, destination,
                                         srcRowBytes, height, 3 * width / 4);
}
