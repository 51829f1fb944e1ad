// The one place where Fendral's frames enter the frame output pipeline.
#pragma once

#include "hardware/OutputFrame.h"
#include "hardware/PellorinInstance.h"
#include "iokit/IOReturn.h"

namespace qmh::fendral {

// The record Fendral sends for an ARGB picture of width x height at `buffer`: every byte zero
// but the buffer address, row bytes and stride (width x 4), height, width and format 32.
QuillmarshOutputFrameParamRec argbFrameRecord(void* buffer, uint32_t width, uint32_t height);

// Shows the frame at once through the frame output pipeline.
IOReturn drawFrameNow(PellorinInstanceRec* card, const QuillmarshOutputFrameParamRec& frame);

}  // namespace qmh::fendral
