// The definitions behind Transform.h: the pipeline type BIND3 over the stages, the row driver
// and the variant table, all on SSE2 vectors. Included by the library's Transform.cpp only,
// which builds the four pipelines of Transform.h in every variant.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Stages.h"
#include "Vectors.h"
#include "pixelconversion/Transform.h"

namespace QMH::PixelConversion {

// A pipeline: unpack a step of source, convert each unit, pack each unit to 'r210'.
template <class Unpack, class Middle, class Pack>
struct BIND3 {
    static constexpr unsigned kPixels = Unpack::kPixels;
    static constexpr unsigned kSourceBytes = Unpack::kSourceBytes;
    // An 'r210' pixel is one 32-bit word, hence four bytes a pixel whatever the source format.
    static constexpr unsigned kDestinationBytes = 4 * kPixels;
    static constexpr bool kTakesNextPair = Unpack::kTakesNextPair;
    // Ties the unpacked units to the pack's size: emit places unit i at i * Pack::kBytes, so a
    // mismatch would leave gaps in a step's output or run past it.
    static_assert(std::tuple_size_v<typename Unpack::Output> * Pack::kBytes == kDestinationBytes);

    // A step with source after it in the row: `next` carries the first word of that source, or
    // zero for a pipeline that doesn't take it.
    template <class Load, class Store>
    static void step(const uint8_t* src, __m128i next, uint8_t* dst) {
        emit<Store>(Unpack::template apply<Load>(src, next), dst);
    }

    // Whether two steps can share one pack (a step of a single unit, a pack that takes two).
    static constexpr bool kPairsSteps =
        !kTakesNextPair && std::tuple_size_v<typename Unpack::Output> == 1 && Pack::kPacksTwo;

    // Two consecutive steps (neither at the row's end) with one pack.
    template <class Load, class Store>
    static void twoSteps(const uint8_t* src, uint8_t* dst) {
        // Zero can stand for the next pair here because kPairsSteps requires a pipeline that
        // doesn't take one; it also requires one unit a step, so element 0 is the whole output.
        const auto first = Unpack::template apply<Load>(src, _mm_setzero_si128());
        const auto second = Unpack::template apply<Load>(src + kSourceBytes, _mm_setzero_si128());
        Pack::template apply<Store>(Middle::apply(first[0]), Middle::apply(second[0]), dst);
    }

    // Takes no `next`, as nothing follows in the row; the unpack stage has to complete the last
    // pixels from `src` alone.
    template <class Load, class Store>
    static void stepAtRowEnd(const uint8_t* src, uint8_t* dst) {
        emit<Store>(Unpack::template applyAtRowEnd<Load>(src), dst);
    }
    // Hands over the row's start and a pixel index rather than a pointer to the tail, so the
    // unpack stage does its own addressing of pixel `first`.
    static void prepareTail(uint8_t* scratch, const uint8_t* row, uint32_t first, uint32_t rem) {
        Unpack::prepareTail(scratch, row, first, rem);
    }

private:
    // Converts the units in order, two to a pack where the pack allows it; the second loop takes a
    // unit left over from an odd count, or all of them when the pack takes one.
    template <class Store, class Units>
    static void emit(const Units& units, uint8_t* dst) {
        std::size_t i = 0;
        if constexpr (Pack::kPacksTwo) {
            for (; i + 1 < units.size(); i += 2) {
                Pack::template apply<Store>(Middle::apply(units[i]), Middle::apply(units[i + 1]),
                                            dst + i * Pack::kBytes);
            }
        }
        for (; i < units.size(); ++i) {
            Pack::template apply<Store>(Middle::apply(units[i]), dst + i * Pack::kBytes);
        }
    }
};

// The row driver of one pipeline and variant: what Transform<...>::apply runs.
template <class Pipeline, unsigned Variant, unsigned PrefetchDistance>
struct RowDriver {
    // Variants are combinations of three flag bits, matching the eight entries of applyTable.
    static_assert(Variant < 8);
    using Load =
        std::conditional_t<(Variant & kVariantUnalignedSource) != 0, UnalignedLoads, AlignedLoads>;
    using Store = std::conditional_t<(Variant & kVariantOrdinaryStores) != 0, OrdinaryStores,
                                     StreamingStores>;
    static constexpr unsigned kG = Pipeline::kPixels;
    static constexpr unsigned kSrcStep = Pipeline::kSourceBytes;
    static constexpr unsigned kDstStep = Pipeline::kDestinationBytes;

    static void apply(const void* source, int32_t sourceRowBytes, void* destination,
                      int32_t destinationRowBytes, uint32_t width, uint32_t height) {
        if (width == 0) {
            return;
        }
        // With 12 pixels a step, a width of 50 gives 4 steps and 2 pixels over.
        const uint32_t steps = width / kG;
        const uint32_t rem = width - steps * kG;
        const auto* src = static_cast<const uint8_t*>(source);
        auto* dst = static_cast<uint8_t*>(destination);
        for (uint32_t row = 0; row < height; ++row) {
            // Widening before the multiplication keeps large frames from overflowing 32 bits and
            // lets negative row bytes step backwards through memory.
            convertRow(src + std::ptrdiff_t(row) * sourceRowBytes,
                       dst + std::ptrdiff_t(row) * destinationRowBytes, steps, rem);
        }
        if constexpr (std::is_same_v<Store, StreamingStores>) {
            // Streaming stores are weakly ordered: make the frame visible before it is handed on.
            _mm_sfence();
        }
    }

private:
    // Reads four bytes at `nextStep` when the pipeline needs them, so callers pass either a full
    // step inside the row or the filled scratch.
    static __m128i nextPair(const uint8_t* nextStep) {
        if constexpr (Pipeline::kTakesNextPair) {
            return loadWord(nextStep);
        } else {
            return _mm_setzero_si128();
        }
    }

    // Hints the source of step k + PrefetchDistance; it may name bytes past the frame, which
    // are never read.
    static void prefetch(const uint8_t* row, uint32_t k) {
        // The address is formed as an integer because pointer arithmetic beyond the buffer would
        // be undefined; the prefetch itself doesn't fault on a bad address.
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(row) +
                                                   std::size_t(k + PrefetchDistance) * kSrcStep),
                     _MM_HINT_NTA);
    }

    // Runs paired steps, then single ones, then the last full step, which is held back because
    // what follows it depends on whether there is a tail.
    static void convertRow(const uint8_t* s, uint8_t* d, uint32_t steps, uint32_t rem) {
        uint32_t k = 0;
        if constexpr (Pipeline::kPairsSteps) {
            // The strict bound leaves the last step out: 6 steps pair 0-1 and 2-3, step 4 goes
            // singly and step 5 is left for the end.
            for (; k + 2 < steps; k += 2) {
                prefetch(s, k);
                prefetch(s, k + 1);
                Pipeline::template twoSteps<Load, Store>(s + std::size_t(k) * kSrcStep,
                                                         d + std::size_t(k) * kDstStep);
            }
        }
        // Every full step but the last takes the chroma pair after it from the row.
        for (; k + 1 < steps; ++k) {
            prefetch(s, k);
            Pipeline::template step<Load, Store>(s + std::size_t(k) * kSrcStep,
                                                 nextPair(s + std::size_t(k + 1) * kSrcStep),
                                                 d + std::size_t(k) * kDstStep);
        }
        // Wraps around when there are no full steps, so each use below is guarded by steps > 0.
        const uint32_t last = steps - 1;
        if constexpr ((Variant & kVariantTail) != 0) {
            // Without the tail bit the pixels over would stay unwritten, so selectVariant must set
            // it for such widths; with the bit but nothing over, control falls through to the
            // plain row end.
            if (rem > 0) {
                // The remaining pixels go through a step-sized scratch, so nothing outside
                // the row is read or written.
                alignas(16) uint8_t scratch[kSrcStep] = {};
                alignas(16) uint8_t out[kDstStep];
                // Must come before the last full step, which takes its next chroma pair from the
                // start of the scratch. At width 50 and 12 pixels a step, that is pixel 48's pair,
                // needed by pixel 47.
                Pipeline::prepareTail(scratch, s, steps * kG, rem);
                if (steps > 0) {
                    Pipeline::template step<Load, Store>(s + std::size_t(last) * kSrcStep,
                                                         nextPair(scratch),
                                                         d + std::size_t(last) * kDstStep);
                }
                // Load and store kinds are fixed here, whatever the frame's variant, since both
                // buffers are local and 16-byte aligned.
                Pipeline::template stepAtRowEnd<AlignedLoads, OrdinaryStores>(scratch, out);
                // The step fills all of `out`, but only the row's own pixels are copied, leaving
                // the bytes after them in the destination untouched.
                std::memcpy(d + std::size_t(steps) * kDstStep, out, 4 * rem);
                return;
            }
        }
        // No tail: the last full step is also the row's end and must not look for a pair after it.
        if (steps > 0) {
            Pipeline::template stepAtRowEnd<Load, Store>(s + std::size_t(last) * kSrcStep,
                                                         d + std::size_t(last) * kDstStep);
        }
    }
};

template <class Pipeline, unsigned Variant, unsigned PrefetchDistance>
void Transform<Pipeline, Variant, PrefetchDistance>::apply(const void* source,
                                                           int32_t sourceRowBytes,
                                                           void* destination,
                                                           int32_t destinationRowBytes,
                                                           uint32_t width, uint32_t height) {
    RowDriver<Pipeline, Variant, PrefetchDistance>::apply(source, sourceRowBytes, destination,
                                                          destinationRowBytes, width, height);
}

using ApplyFunction = void (*)(const void*, int32_t, void*, int32_t, uint32_t, uint32_t);

// Entry V is the function for variant V, so the index is the flag combination itself; each
// prefetches 8 steps ahead.
template <class Pipeline, std::size_t... V>
constexpr std::array<ApplyFunction, 8> applyTable(std::index_sequence<V...>) {
    return {&Transform<Pipeline, unsigned(V), 8>::apply...};
}

// Runs the conversion into `destination`: the variant is chosen once for the frame, so the row
// loops carry no run-time alignment tests.
template <class Pipeline>
void FrameTransform<Pipeline>::operator>>(const DestinationFrame& destination) const {
    static constexpr std::array<ApplyFunction, 8> kApply =
        applyTable<Pipeline>(std::make_index_sequence<8>());
    const unsigned variant =
        selectVariant(data_, rowBytes_, destination.data, destination.rowBytes, width_);
    kApply[variant](data_, rowBytes_, destination.data, destination.rowBytes, width_, height_);
}

template <class Pipeline>
unsigned FrameTransform<Pipeline>::selectVariant(const void* source, int32_t sourceRowBytes,
                                                 const void* destination,
                                                 int32_t destinationRowBytes, uint32_t width) {
    // The OR has its low four bits clear only if pointer and row bytes are both multiples of 16,
    // which puts every row start on a boundary. Row bytes of 1448 leave 8, so row 1 would be
    // misaligned even from an aligned base. Aligned loads and streaming stores fault on such
    // addresses.
    const auto misaligned = [](const void* p, int32_t rowBytes) {
        return ((reinterpret_cast<uintptr_t>(p) | uint32_t(rowBytes)) & 15) != 0;
    };
    return (misaligned(source, sourceRowBytes) ? kVariantUnalignedSource : 0) |
           (misaligned(destination, destinationRowBytes) ? kVariantOrdinaryStores : 0) |
           (width % Pipeline::kPixels != 0 ? kVariantTail : 0);
}

}  // namespace QMH::PixelConversion
