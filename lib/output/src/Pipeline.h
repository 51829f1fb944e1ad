// The frame paths' own routines: realignment into output-width rows, the 720p pairing, the
// conversion dispatcher and the card adaptations. Only the submission functions
// (FrameSubmission.h) call them.
#pragma once

#include <cstdint>

#include "hardware/OutputFrame.h"
#include "hardware/PellorinInstance.h"
#include "kernels/Kernels.h"

namespace qmh::output {

// Copies an unconverted frame into a new buffer of output-width rows with the stride the card
// expects for its format: a wider frame cut around its centre, a narrower one centred between
// black borders, a taller one cut around its vertical centre. 0 with *buffer the new buffer
// and the record describing the copy; 1 when no buffer could be had (*buffer null, record
// unchanged). A format without a row layout passes unchanged (0, *buffer null).
// *indicator: 1 when the frame had the output's size, else 0.
int RealignFrame(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame, void** buffer,
                 int* indicator);

// One 720p-family frame to an interlaced outW x outH picture, alone or as one field of a
// pair with the next frame. Kernels for '2vuy', 'v210', 'v210' to '2vuy' and RGB32 sources,
// any of them null. Outcomes: converted (0, *buffer, *width, *height, *pixelFormat written);
// absorbed as the first of a pair (0, *consumed = true); no kernel for the format (0, nothing
// written); no memory (1, nothing written). Runs under the instance mutex.
int ConversionFor720pFrames(PellorinInstanceRec* instance, FieldConversionKernel kernel2vuy,
                            FieldConversionKernel kernelV210,
                            FieldConversionKernel kernelV210To2vuy,
                            FieldConversionKernel kernelRGB32, unsigned outW, unsigned outH,
                            QuillmarshOutputFrameParamRec* frame, unsigned* width, unsigned* height,
                            unsigned long* pixelFormat, void** buffer, bool* consumed);

// Byte sizes of the output buffer of the 720p pairing per output format: the picture and the
// room past it the field kernels use as scratch.
uint64_t PairedPictureBytes(uint32_t format, unsigned outW, unsigned outH);

}  // namespace qmh::output
