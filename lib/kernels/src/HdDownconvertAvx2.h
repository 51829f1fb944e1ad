// AVX2 form of the down-converters from 1920x1080, instantiated per kernel from its description;
// bit-exact with PolyphaseReference. Lines are made in groups, as HdDownconvert.h lays out:
//
// - vertical, 8-bit rows ('2vuy', RGB32): the AVX-512 form's multiply-add of bytes, 32 bytes of
//   each row a step. Each 128-bit half of a pair of rows interleaved holds 8 bytes of each, so
//   the sums come in halves of 8 samples: '2vuy' luma and Cb/Cr sorted apart by a byte shuffle
//   in each half and put in order by joining halves; RGB32 pixels by moving whole halves.
//   'v210' rows: the field arithmetic of the AVX2 polyphase form, 16 words a step, each row's
//   fields taken apart once for the lines of the group.
// - horizontal: the inputs sorted into residue planes by their place in the 8 inputs of a block
//   of 3 outputs, so that each tap of 16 outputs of one phase is one load and one multiply; the
//   three phases' outputs interleaved by shuffles and blends; colours as the AVX2 polyphase form.
#pragma once

#include <immintrin.h>

#include <array>

#include "HdDownconvert.h"
#include "PolyphaseAvx2.h"

namespace qmh::kernels::hdavx2 {

template <const PolyphaseSpec& S>
struct HdDownconvert : hd::Groups<S, 3> {
    using Base = hd::Groups<S, 3>;
    using Base::kChromaPlane;
    using Base::kKinds;
    using Base::kLumaPlane;
    using Base::kRgb;
    using Base::kRowBuffer;
    using Base::kRowBytesRead;
    using Base::kV;
    using Base::padSet;
    using typename Base::LineGroup;
    using Polyphase = avx2::Polyphase<S>;

    [[gnu::target("avx2")]] static void run(const void* source, void* destination,
                                            int32_t srcRowBytes, int32_t field) {
        static_cast<void>(field);  // the whole picture whatever the field
        Base::template run<HdDownconvert>(source, destination, srcRowBytes);
    }

    template <int K>
    [[gnu::target("avx2"), gnu::noinline]] static void vertical(const uint8_t* const rows[],
                                                                const int16_t (*weights)[6],
                                                                uint8_t* const planes[]) {
        if constexpr (S.layout == SampleLayout::kYuv10) {
            vertical10<K>(rows, weights, planes);
        } else {
            vertical8<K>(rows, weights, planes);
        }
        for (int l = 0; l < kKinds.kind[K].lines; ++l) {
            padSet(planes[l]);
        }
    }

    [[gnu::target("avx2"), gnu::noinline]] static void horizontal(uint8_t* planes, uint8_t* out) {
        if constexpr (kRgb) {
            horizontalRgb(reinterpret_cast<const uint64_t*>(planes + kRowBuffer), out);
        } else {
            horizontalYuv(reinterpret_cast<const uint16_t*>(planes + kLumaPlane),
                          reinterpret_cast<const uint32_t*>(planes + kChromaPlane), out);
        }
    }

    // ---- Horizontal pass --------------------------------------------------------------------
    //
    // Output n = 3m + p of a plane reads inputs 8m + offset[p] + t: for a given phase and tap,
    // input 8m + c lies in residue plane c mod 8, at place m + floor(c / 8). The inputs of a
    // line are first sorted into the 8 residue planes (transposes of 8 vectors); then each tap
    // of 16 luma outputs (8 Cb/Cr pairs, 4 pixels) of one phase is one load and one multiply,
    // and the outputs of the three phases are interleaved at the end.

    static constexpr const HorizontalFilter& kH = S.horizontal;
    static_assert(kH.phases == 3 && kH.inputsPerBlock == 8);
    static constexpr int kBlocks = S.sourceWidth / 8;  // places m of each residue plane

    // Residue plane r of a line's inputs: input 8m + r at place m, and the first input at place
    // -1 (read for the inputs left of the picture). Every plane starts at a multiple of 32 bytes.
    template <typename Element>
    struct alignas(32) Residues {
        static constexpr int kBefore = 32 / int(sizeof(Element));
        Element at[8][kBlocks + kBefore];
        Element* plane(int r) { return at[r] + kBefore; }
        const Element* plane(int r) const { return at[r] + kBefore; }
    };
    static_assert(sizeof(Residues<uint64_t>) == 8 * (kBlocks + 4) * 8);

    // Each phase's weight of each tap, in every 16-bit lane.
    struct alignas(32) TapWeights {
        uint16_t w[3][6][16];
    };
    static constexpr TapWeights makeTapWeights() {
        TapWeights out{};
        for (int p = 0; p < 3; ++p) {
            for (int t = 0; t < 6; ++t) {
                for (int lane = 0; lane < 16; ++lane) {
                    out.w[p][t][lane] = kH.weight[size_t(p)][size_t(t)];
                }
            }
        }
        return out;
    }
    alignas(32) static constexpr TapWeights kTapWeights = makeTapWeights();

    // The sums of phase P at places m0 .. (16, 8 or 4 of them, as the element's size gives).
    template <int P, typename Element>
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i phaseSums(
        const Residues<Element>& res, int m0) {
        __m256i sum = _mm256_setzero_si256();
        for (int t = 0; t < 6; ++t) {
            const int c = kH.offset[P] + t;
            const Element* in = res.plane(c & 7) + m0 + (c < 0 ? -1 : 0);
            sum = _mm256_add_epi16(
                sum, _mm256_mulhi_epu16(
                         load(in),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(kTapWeights.w[P][t]))));
        }
        return sum;
    }

    // 8 x 8 transpose of 16-bit values within each 128-bit half.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void transpose16(__m256i z[8]) {
        __m256i a[8], c[8];
        for (int k = 0; k < 4; ++k) {
            a[k] = _mm256_unpacklo_epi16(z[2 * k], z[2 * k + 1]);
            a[4 + k] = _mm256_unpackhi_epi16(z[2 * k], z[2 * k + 1]);
        }
        for (int h = 0; h < 2; ++h) {  // columns 0-3, then 4-7
            for (int k = 0; k < 2; ++k) {
                c[4 * h + 2 * k] = _mm256_unpacklo_epi32(a[4 * h + 2 * k], a[4 * h + 2 * k + 1]);
                c[4 * h + 2 * k + 1] =
                    _mm256_unpackhi_epi32(a[4 * h + 2 * k], a[4 * h + 2 * k + 1]);
            }
            // c[4h] columns 4h, 4h+1 of rows 0-3; c[4h+1] columns 4h+2, 4h+3; c[4h+2], c[4h+3]
            // the same of rows 4-7.
            for (int k = 0; k < 2; ++k) {
                z[4 * h + 2 * k] = _mm256_unpacklo_epi64(c[4 * h + k], c[4 * h + 2 + k]);
                z[4 * h + 2 * k + 1] = _mm256_unpackhi_epi64(c[4 * h + k], c[4 * h + 2 + k]);
            }
        }
    }

    // 8 x 8 transpose of 32-bit values (rows in, columns out).
    [[gnu::target("avx2"), gnu::always_inline]] static inline void transpose32(__m256i x[8]) {
        __m256i u[8], v[8];
        for (int k = 0; k < 4; ++k) {
            u[2 * k] = _mm256_unpacklo_epi32(x[2 * k], x[2 * k + 1]);
            u[2 * k + 1] = _mm256_unpackhi_epi32(x[2 * k], x[2 * k + 1]);
        }
        for (int k = 0; k < 2; ++k) {                                          // rows 0-3, then 4-7
            v[4 * k] = _mm256_unpacklo_epi64(u[4 * k], u[4 * k + 2]);          // columns 0 | 4
            v[4 * k + 1] = _mm256_unpackhi_epi64(u[4 * k], u[4 * k + 2]);      // 1 | 5
            v[4 * k + 2] = _mm256_unpacklo_epi64(u[4 * k + 1], u[4 * k + 3]);  // 2 | 6
            v[4 * k + 3] = _mm256_unpackhi_epi64(u[4 * k + 1], u[4 * k + 3]);  // 3 | 7
        }
        for (int col = 0; col < 4; ++col) {
            x[col] = _mm256_permute2x128_si256(v[col], v[4 + col], 0x20);
            x[4 + col] = _mm256_permute2x128_si256(v[col], v[4 + col], 0x31);
        }
    }

    // The luma samples (16 a vector) into residue planes, 128 at a time: vector j of a block
    // holds places 16b + j (low half) and 16b + 8 + j (high half) before the transpose.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void sortLuma(
        const uint16_t* luma, Residues<uint16_t>& res) {
        for (int b = 0; b < kBlocks / 16; ++b) {
            const uint16_t* in = luma + 128 * b;
            __m256i z[8];
            for (int j = 0; j < 8; j += 2) {
                const __m256i low = load(in + 8 * j), high = load(in + 64 + 8 * j);
                z[j] = _mm256_permute2x128_si256(low, high, 0x20);
                z[j + 1] = _mm256_permute2x128_si256(low, high, 0x31);
            }
            transpose16(z);
            for (int r = 0; r < 8; ++r) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(res.plane(r) + 16 * b), z[r]);
            }
        }
        for (int r = 0; r < 8; ++r) {
            res.plane(r)[-1] = luma[0];
        }
    }

    // Cb/Cr pairs (8 a vector, the pairs of one place m) into residue planes, 64 at a time.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void sortPairs(
        const uint32_t* pairs, Residues<uint32_t>& res) {
        for (int b = 0; b < kBlocks / 2 / 8; ++b) {  // half as many pairs as luma samples
            __m256i x[8];
            for (int j = 0; j < 8; ++j) {
                x[j] = load(pairs + 64 * b + 8 * j);
            }
            transpose32(x);
            for (int r = 0; r < 8; ++r) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(res.plane(r) + 8 * b), x[r]);
            }
        }
        for (int r = 0; r < 8; ++r) {
            res.plane(r)[-1] = pairs[0];
        }
    }

    // Pixels (4 a vector, two vectors a place m) into residue planes, 32 at a time.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void sortPixels(
        const uint64_t* pixels, Residues<uint64_t>& res) {
        for (int b = 0; b < kBlocks / 4; ++b) {
            const uint64_t* in = pixels + 32 * b;
            for (int h = 0; h < 2; ++h) {  // residues 0-3, then 4-7
                const __m256i x0 = load(in + 4 * h), x1 = load(in + 8 + 4 * h);
                const __m256i x2 = load(in + 16 + 4 * h), x3 = load(in + 24 + 4 * h);
                const __m256i u0 = _mm256_unpacklo_epi64(x0, x1),
                              u1 = _mm256_unpackhi_epi64(x0, x1);
                const __m256i u2 = _mm256_unpacklo_epi64(x2, x3),
                              u3 = _mm256_unpackhi_epi64(x2, x3);
                const __m256i sorted[4] = {_mm256_permute2x128_si256(u0, u2, 0x20),
                                           _mm256_permute2x128_si256(u1, u3, 0x20),
                                           _mm256_permute2x128_si256(u0, u2, 0x31),
                                           _mm256_permute2x128_si256(u1, u3, 0x31)};
                for (int r = 0; r < 4; ++r) {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(res.plane(4 * h + r) + 4 * b),
                                       sorted[r]);
                }
            }
        }
        for (int r = 0; r < 8; ++r) {
            res.plane(r)[-1] = pixels[0];
        }
    }

    // (H + rounding) >> shift of the 8-bit paths; its saturations never engage.
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i round8(__m256i sum) {
        static_assert(hd::roundingNeverSaturates(kH));
        return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(kH.rounding)), kH.shift);
    }

    // Byte shuffles that move 16-bit words: word i of each half takes word order[i].
    static constexpr std::array<std::array<int8_t, 32>, 3> makeWordOrder() {
        constexpr int kOrder[3][8] = {
            {0, 3, 6, 1, 4, 7, 2, 5}, {5, 0, 3, 6, 1, 4, 7, 2}, {2, 5, 0, 3, 6, 1, 4, 7}};
        std::array<std::array<int8_t, 32>, 3> out{};
        for (int v = 0; v < 3; ++v) {
            for (int i = 0; i < 16; ++i) {
                out[size_t(v)][size_t(2 * i)] = int8_t(2 * kOrder[v][i % 8]);
                out[size_t(v)][size_t(2 * i + 1)] = int8_t(2 * kOrder[v][i % 8] + 1);
            }
        }
        return out;
    }
    alignas(32) static constexpr std::array<std::array<int8_t, 32>, 3> kWordOrder = makeWordOrder();

    // The outputs of the three phases a, b, c (8 of each a half) in output order: the three
    // vectors of 8 (16-bit) or 4 (32-bit) outputs a half, each of a, b, c first shuffled so
    // that every output lies where one of the three takes it.
    [[gnu::target("avx2"), gnu::always_inline]] static inline void interleave16(__m256i a,
                                                                                __m256i b,
                                                                                __m256i c,
                                                                                __m256i out[3]) {
        const __m256i a2 = _mm256_shuffle_epi8(a, load(kWordOrder[0].data()));
        const __m256i b2 = _mm256_shuffle_epi8(b, load(kWordOrder[1].data()));
        const __m256i c2 = _mm256_shuffle_epi8(c, load(kWordOrder[2].data()));
        // a takes places 0 3 6 | 1 4 7 | 2 5 of the three, b 1 4 7 | 2 5 | 0 3 6.
        out[0] = _mm256_blend_epi16(_mm256_blend_epi16(a2, b2, 0x92), c2, 0x24);
        out[1] = _mm256_blend_epi16(_mm256_blend_epi16(a2, b2, 0x24), c2, 0x49);
        out[2] = _mm256_blend_epi16(_mm256_blend_epi16(a2, b2, 0x49), c2, 0x92);
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline void interleave32(__m256i a,
                                                                                __m256i b,
                                                                                __m256i c,
                                                                                __m256i out[3]) {
        const __m256i a2 = _mm256_shuffle_epi32(a, _MM_SHUFFLE(1, 2, 3, 0));  // a0 a3 a2 a1
        const __m256i b2 = _mm256_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1));  // b1 b0 b3 b2
        const __m256i c2 = _mm256_shuffle_epi32(c, _MM_SHUFFLE(3, 0, 1, 2));  // c2 c1 c0 c3
        // a takes places 0 3 | 2 | 1 of the three, b 1 | 0 3 | 2, c 2 | 1 | 0 3.
        out[0] = _mm256_blend_epi32(_mm256_blend_epi32(a2, b2, 0x22), c2, 0x44);
        out[1] = _mm256_blend_epi32(_mm256_blend_epi32(a2, b2, 0x99), c2, 0x22);
        out[2] = _mm256_blend_epi32(_mm256_blend_epi32(a2, b2, 0x44), c2, 0x99);
    }

    [[gnu::target("avx2")]] static void horizontalYuv(const uint16_t* luma, const uint32_t* pairs,
                                                      uint8_t* out) {
        Residues<uint16_t> lumaRes;
        Residues<uint32_t> pairRes;
        sortLuma(luma, lumaRes);
        sortPairs(pairs, pairRes);
        [[maybe_unused]] alignas(32) uint16_t result[2 * S.outputWidth + 16];
        // 48 luma outputs and 24 pairs a step: places 16k .. of luma, 8k .. of pairs.
        for (int k = 0; k < S.outputWidth / 48; ++k) {
            __m256i y[3] = {phaseSums<0>(lumaRes, 16 * k), phaseSums<1>(lumaRes, 16 * k),
                            phaseSums<2>(lumaRes, 16 * k)};
            __m256i c[3] = {phaseSums<0>(pairRes, 8 * k), phaseSums<1>(pairRes, 8 * k),
                            phaseSums<2>(pairRes, 8 * k)};
            if constexpr (S.layout == SampleLayout::kYuv8) {
                for (int p = 0; p < 3; ++p) {
                    y[p] = round8(y[p]);
                    c[p] = round8(c[p]);
                }
            }
            __m256i ys[3], cs[3];
            interleave16(y[0], y[1], y[2], ys);
            interleave32(c[0], c[1], c[2], cs);
            // Vector i: pairs 24k + 4i .. + 3 in the low half, 24k + 12 + 4i .. in the high.
            for (int i = 0; i < 3; ++i) {
                __m256i p01, p23;
                avx2::colour<S.layout == SampleLayout::kYuv8 ? kColour8 : kColour10>(cs[i], ys[i],
                                                                                     p01, p23);
                const int low = 24 * k + 4 * i, high = low + 12;  // first pairs
                if constexpr (S.layout == SampleLayout::kYuv8) {
                    const __m256i bytes = _mm256_packus_epi16(p01, p23);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * low),
                                     _mm256_castsi256_si128(bytes));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * high),
                                     _mm256_extracti128_si256(bytes, 1));
                } else {
                    store(result + 4 * low, _mm256_permute2x128_si256(p01, p23, 0x20));
                    store(result + 4 * high, _mm256_permute2x128_si256(p01, p23, 0x31));
                }
            }
        }
        if constexpr (S.layout == SampleLayout::kYuv10) {
            store(result + 2 * S.outputWidth, _mm256_setzero_si256());
            Polyphase::packV210Avx2(result, out);
        }
    }

    [[gnu::target("avx2")]] static void horizontalRgb(const uint64_t* pixels, uint8_t* out) {
        Residues<uint64_t> res;
        sortPixels(pixels, res);
        // Output pixels 3m + p, m = m0 .. m0 + 3, as 32-bit lanes of the packed sums.
        const __m256i first = _mm256_setr_epi32(0, 2, 0, 1, 3, 1, 4, 6);
        const __m256i last = _mm256_setr_epi32(4, 5, 7, 5, 0, 0, 0, 0);
        for (int m0 = 0; m0 < kBlocks; m0 += 4) {
            const __m256i s0 = round8(phaseSums<0>(res, m0));
            const __m256i s1 = round8(phaseSums<1>(res, m0));
            const __m256i s2 = round8(phaseSums<2>(res, m0));
            // Pixels of phases 0 and 1: 0[0] 0[1] 1[0] 1[1] | 0[2] 0[3] 1[2] 1[3]; of phase 2
            // each twice: 2[0] 2[1] 2[0] 2[1] | 2[2] 2[3] 2[2] 2[3].
            const __m256i x = _mm256_packus_epi16(s0, s1);
            const __m256i y = _mm256_packus_epi16(s2, s2);
            const __m256i eight = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(x, first),
                                                     _mm256_permutevar8x32_epi32(y, first), 0x24);
            const __m256i four = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(x, last),
                                                    _mm256_permutevar8x32_epi32(y, last), 0x09);
            uint8_t* at = out + 4 * 3 * m0;
            store(at, eight);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32), _mm256_castsi256_si128(four));
        }
    }

    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i load(const void* p) {
        return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline void store(void* p, __m256i v) {
        _mm256_storeu_si256(static_cast<__m256i*>(p), v);
    }

    // The rows in pairs, each pair's bytes interleaved once for the lines that read either row.
    // The sums of a step: `lo` samples 0-7 and 16-23 of the 32 bytes, `hi` 8-15 and 24-31.
    template <int K>
    [[gnu::target("avx2"), gnu::always_inline]] static inline void vertical8(
        const uint8_t* const rows[], const int16_t (*weights)[6], uint8_t* const planes[]) {
        constexpr LineGroup kGroup = kKinds.kind[K];
        constexpr int kLines = kGroup.lines;
        constexpr int kRows = kGroup.offset[kLines - 1] + kV.taps;
        constexpr int kPairs = (kRows + 1) / 2;
        __m256i w[kLines][kPairs];
        for (int l = 0; l < kLines; ++l) {
            for (int j = 0; j < kPairs; ++j) {
                const auto first = uint16_t(Base::template weightOf<K>(weights, l, 2 * j));
                const auto second = uint16_t(Base::template weightOf<K>(weights, l, 2 * j + 1));
                w[l][j] = _mm256_set1_epi16(int16_t(first | second << 8));
            }
        }
        const __m256i flip = _mm256_set1_epi8(int8_t(0x80));
        const __m256i bias = _mm256_set1_epi16(int16_t(0x8000));  // 128 x 256
        // Each half of 4 pairs (Cb Y Cr Y) as its 4 luma samples, then its 2 Cb/Cr pairs.
        const __m256i apart = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13));
        static_assert(kRowBytesRead % 32 == 0);
        for (int x = 0; x < kRowBytesRead; x += 32) {
            __m256i lo[kLines], hi[kLines];
            for (int l = 0; l < kLines; ++l) {
                lo[l] = hi[l] = bias;
            }
            for (int j = 0; j < kPairs; ++j) {
                const __m256i a = _mm256_xor_si256(load(rows[2 * j] + x), flip);
                const __m256i b = 2 * j + 1 < kRows
                                      ? _mm256_xor_si256(load(rows[2 * j + 1] + x), flip)
                                      : _mm256_setzero_si256();
                const __m256i low = _mm256_unpacklo_epi8(a, b);
                const __m256i high = _mm256_unpackhi_epi8(a, b);
                for (int l = 0; l < kLines; ++l) {
                    if (Base::template reads<K>(l, 2 * j) ||
                        Base::template reads<K>(l, 2 * j + 1)) {
                        lo[l] = _mm256_add_epi16(lo[l], _mm256_maddubs_epi16(w[l][j], low));
                        hi[l] = _mm256_add_epi16(hi[l], _mm256_maddubs_epi16(w[l][j], high));
                    }
                }
            }
            for (int l = 0; l < kLines; ++l) {
                if constexpr (kRgb) {
                    // Pixels 0-1 and 4-5 in lo, 2-3 and 6-7 in hi.
                    uint8_t* at = planes[l] + kRowBuffer + 2 * x;
                    store(at, _mm256_permute2x128_si256(lo[l], hi[l], 0x20));
                    store(at + 32, _mm256_permute2x128_si256(lo[l], hi[l], 0x31));
                } else {
                    const __m256i l2 = _mm256_shuffle_epi8(lo[l], apart);
                    const __m256i h2 = _mm256_shuffle_epi8(hi[l], apart);
                    store(planes[l] + kLumaPlane + x, _mm256_unpacklo_epi64(l2, h2));
                    store(planes[l] + kChromaPlane + x, _mm256_unpackhi_epi64(l2, h2));
                }
            }
        }
    }

    // 'v210': 16 words a step, as the AVX2 polyphase form's Vertical (each 128-bit half of the
    // sums then holds words 0-3 and 8-11, or 4-7 and 12-15).
    template <int K>
    [[gnu::target("avx2"), gnu::always_inline]] static inline void vertical10(
        const uint8_t* const rows[], const int16_t (*weights)[6], uint8_t* const planes[]) {
        constexpr LineGroup kGroup = kKinds.kind[K];
        constexpr int kLines = kGroup.lines;
        constexpr int kRows = kGroup.offset[kLines - 1] + kV.taps;
        __m256i w[kLines][kRows];
        for (int l = 0; l < kLines; ++l) {
            for (int u = 0; u < kRows; ++u) {
                w[l][u] = _mm256_set1_epi16(
                    int16_t(uint16_t(Base::template weightOf<K>(weights, l, u)) << 10));
            }
        }
        static_assert(kRowBytesRead % 64 == 0);
        for (int x = 0; x < kRowBytesRead; x += 64) {
            __m256i ac0[kLines], ac1[kLines], b[kLines];
            for (int l = 0; l < kLines; ++l) {
                ac0[l] = ac1[l] = b[l] = _mm256_setzero_si256();
            }
            for (int u = 0; u < kRows; ++u) {
                __m256i f0, f1, fb;
                Polyphase::splitV210(rows[u] + x, f0, f1, fb);
                for (int l = 0; l < kLines; ++l) {
                    if (Base::template reads<K>(l, u)) {
                        ac0[l] = _mm256_add_epi16(ac0[l], _mm256_mulhi_epu16(f0, w[l][u]));
                        ac1[l] = _mm256_add_epi16(ac1[l], _mm256_mulhi_epu16(f1, w[l][u]));
                        b[l] = _mm256_add_epi16(b[l], _mm256_mulhi_epu16(fb, w[l][u]));
                    }
                }
            }
            for (int l = 0; l < kLines; ++l) {
                Polyphase::storeV210Sums(
                    ac0[l], ac1[l], b[l],
                    reinterpret_cast<uint16_t*>(planes[l] + kLumaPlane) + x / 16 * 6,
                    reinterpret_cast<uint16_t*>(planes[l] + kChromaPlane) + x / 16 * 6);
            }
        }
    }
};

}  // namespace qmh::kernels::hdavx2
