#include "CardOutput.h"

#include <cstring>

#include "hardware/HardwareUserlandAccess.h"
#include "hardware/PixelFormats.h"

namespace qmh::fendral {

QuillmarshOutputFrameParamRec argbFrameRecord(void* buffer, uint32_t width, uint32_t height) {
    QuillmarshOutputFrameParamRec frame;
    std::memset(&frame, 0, sizeof frame);
    frame.frameBuffer = uint64_t(uintptr_t(buffer));
    frame.activeRowBytes = width * 4;
    frame.rowBytes = width * 4;
    frame.height = height;
    frame.width = width;
    frame.pixelFormat = qmhFormat8BitARGB;
    frame.frameFlags = 0;
    return frame;
}

// Until the pipeline's frame submission is part of the build, the ARGB frame goes to the
// driver as it is (cards without RGB output refuse it).
IOReturn drawFrameNow(PellorinInstanceRec* card, const QuillmarshOutputFrameParamRec& frame) {
    return HardwareDrawFrameNow(card, &frame);
}

}  // namespace qmh::fendral
