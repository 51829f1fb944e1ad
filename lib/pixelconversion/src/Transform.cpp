/*
 * Converts a frame in one of four pixel formats to 'r210', choosing the code path on each call
 * from the pixel format and the processor's feature bits. Within a format the widest vector
 * routine is tested first, and the FrameTransform pipeline instantiated here is the fallback when
 * AVX2 is absent. The result tells the caller only whether the format was recognised.
 */
#include "TransformAvx2.h"
#include "TransformAvx512.h"
#include "TransformImpl.h"
#include "kernels/CpuFeatures.h"

namespace QMH::PixelConversion {

// Explicit instantiation emits the template code in this translation unit, so a new pipeline type
// needs its own line below.
#define QMH_PIPELINE(P)                 \
    template class FrameTransform<P>;   \
    template struct Transform<P, 0, 8>; \
    template struct Transform<P, 1, 8>; \
    template struct Transform<P, 2, 8>; \
    template struct Transform<P, 3, 8>; \
    template struct Transform<P, 4, 8>; \
    template struct Transform<P, 5, 8>; \
    template struct Transform<P, 6, 8>; \
    template struct Transform<P, 7, 8>;
QMH_PIPELINE(UYVYToR210)
QMH_PIPELINE(V210ToR210)
QMH_PIPELINE(ARGBToR210)
QMH_PIPELINE(BGRAToR210)
#undef QMH_PIPELINE

bool convertFrameToR210(uint32_t format, const void* src, uint32_t width, uint32_t height,
                        int32_t srcRowBytes, void* dst, int32_t dstRowBytes) {
    const DestinationFrame destination{dst, dstRowBytes};
    const uint32_t features = qmh::kernels::cpuFeatures();
    const bool avx2 = (features & qmh::kernels::kCpuAvx2) != 0;
    // AVX-512 counts only together with AVX2, so a processor reporting just the former falls
    // through to the pipelines.
    const bool avx512 = avx2 && (features & qmh::kernels::kCpuAvx512) != 0;
    switch (format) {
        case qmhFormat8BitYUV:
            if (avx512) {
                convertUyvyFrameToR210Avx512(src, srcRowBytes, dst, dstRowBytes, width, height);
                return true;
            }
            if (avx2) {
                convertUyvyFrameToR210Avx2(src, srcRowBytes, dst, dstRowBytes, width, height);
                return true;
            }
            FrameTransform<UYVYToR210>(src, width, height, srcRowBytes) >> destination;
            return true;
        case qmhFormat10BitYUV:
            if (avx512) {
                convertV210FrameToR210Avx512(src, srcRowBytes, dst, dstRowBytes, width, height);
                return true;
            }
            // This routine keeps 1 to 12 pixels for its tail: width 24 runs one full step, then a
            // tail of 12. Zero width writes nothing, yet the result is still true.
            if (avx2) {
                convertV210FrameToR210Avx2(src, srcRowBytes, dst, dstRowBytes, width, height);
                return true;
            }
            FrameTransform<V210ToR210>(src, width, height, srcRowBytes) >> destination;
            return true;
        case qmhFormat8BitARGB:
            // The ARGB and BGRA cases have no AVX-512 branch, so processors with both features run
            // the AVX2 routine.
            if (avx2) {
                convertArgbFrameToR210Avx2(src, srcRowBytes, dst, dstRowBytes, width, height);
                return true;
            }
            FrameTransform<ARGBToR210>(src, width, height, srcRowBytes) >> destination;
            return true;
        case qmhFormat8BitBGRA:
            if (avx2) {
                convertBgraFrameToR210Avx2(src, srcRowBytes, dst, dstRowBytes, width, height);
                return true;
            }
            FrameTransform<BGRAToR210>(src, width, height, srcRowBytes) >> destination;
            return true;
        default:
            // Nothing has been written to the destination at this point.
            return false;
    }
}

}  // namespace QMH::PixelConversion
