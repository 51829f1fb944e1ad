#include "CardOutput.h"

#include <cstring>

#include "hardware/PixelFormats.h"
#include "output/FrameSubmission.h"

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

// Converted by the pipeline to what the output takes; the converted buffer is released there.
IOReturn drawFrameNow(PellorinInstanceRec* card, const QuillmarshOutputFrameParamRec& frame) {
    return DrawFrameNow(card, &frame, nullptr, nullptr, nullptr);
}

}  // namespace qmh::fendral
