// Whole-frame conversion to 'r210': a pipeline of three stages run over every row in fixed
// steps of pixels, in one of eight variants chosen once per frame by the alignment of the
// buffers and whether rows end in a partial step.
//
// The stages, the pipeline type and the row driver are vector code of the library's own:
// this header names them, and the library builds the four pipelines below in all eight
// variants with a prefetch distance of 8 steps.
#pragma once

#include <cstdint>

#include "pixelformats/PixelFormats.h"

namespace QMH::PixelConversion {

// Instruction set of the unpack stages; only plain SSE2 exists.
enum class SseFlag : int { SSE2 = 0 };
// Arithmetic of the colour matrix; only the truncating fixed-point form exists.
enum class PrecisionFlag : int { kTruncating = 0 };

// The stages (defined with the library's vector code).
struct ComputerRange709;
template <SseFlag>
struct UNPACK_UYVY_TO_UYVY444v8_T;
template <SseFlag>
struct UNPACK_V210_TO_UYVY444v8_T;
template <class Range, int InBits, int OutBits, PrecisionFlag>
struct UYVY444v8_TO_RGBv4;
struct UNPACK_ARGB_TO_RGBv4;
struct UNPACK_BGRA_TO_RGBv8;
template <int Shift>
struct RGBv4_BITDEPTH;
template <int Shift>
struct RGBv8_BITDEPTH;
struct PACK_RGBv4_TO_R210;
struct PACK_RGBv8_TO_R210;

// A pipeline: unpack a step of source, convert each unit, pack each unit to 'r210'.
template <class Unpack, class Middle, class Pack>
struct BIND3;

using UYVYToR210 =
    BIND3<UNPACK_UYVY_TO_UYVY444v8_T<(SseFlag)0>,
          UYVY444v8_TO_RGBv4<ComputerRange709, 8, 10, (PrecisionFlag)0>, PACK_RGBv4_TO_R210>;
using V210ToR210 =
    BIND3<UNPACK_V210_TO_UYVY444v8_T<(SseFlag)0>,
          UYVY444v8_TO_RGBv4<ComputerRange709, 10, 10, (PrecisionFlag)0>, PACK_RGBv4_TO_R210>;
using ARGBToR210 = BIND3<UNPACK_ARGB_TO_RGBv4, RGBv4_BITDEPTH<2>, PACK_RGBv4_TO_R210>;
using BGRAToR210 = BIND3<UNPACK_BGRA_TO_RGBv8, RGBv8_BITDEPTH<2>, PACK_RGBv8_TO_R210>;

// Variant bits.
inline constexpr unsigned kVariantUnalignedSource = 1;
inline constexpr unsigned kVariantOrdinaryStores = 2;
inline constexpr unsigned kVariantTail = 4;

// The row driver of one pipeline and variant.
template <class Pipeline, unsigned Variant, unsigned PrefetchDistance>
struct Transform {
    static_assert(Variant < 8);
    static void apply(const void* source, int32_t sourceRowBytes, void* destination,
                      int32_t destinationRowBytes, uint32_t width, uint32_t height);
};

// The destination of a conversion: a frame of 'r210' rows.
struct DestinationFrame {
    void* data;
    int32_t rowBytes;
};

// The source of a conversion. It refers to the caller's variables and reads them when the
// conversion runs.
template <class Pipeline>
class FrameTransform {
public:
    FrameTransform(const void*& data, uint32_t& width, uint32_t& height, int32_t& rowBytes)
        : data_(data), width_(width), height_(height), rowBytes_(rowBytes) {}

    // Converts the whole source frame into `destination`.
    void operator>>(const DestinationFrame& destination) const;

    static unsigned selectVariant(const void* source, int32_t sourceRowBytes,
                                  const void* destination, int32_t destinationRowBytes,
                                  uint32_t width);

private:
    const void*& data_;
    uint32_t& width_;
    uint32_t& height_;
    int32_t& rowBytes_;
};

// Converts a frame of one of the four source formats to 'r210' through FrameTransform, as a
// caller choosing by format code does; each by its AVX2 form where the processor features
// (qmh::kernels::CpuFeatures, which tests mask) allow it, with the same bytes. False, with
// nothing written, for another format.
bool convertFrameToR210(uint32_t format, const void* src, uint32_t width, uint32_t height,
                        int32_t srcRowBytes, void* dst, int32_t dstRowBytes);

}  // namespace QMH::PixelConversion
