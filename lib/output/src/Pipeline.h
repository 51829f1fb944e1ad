// The frame paths' own routines: realignment into output-width rows, the 720p pairing, the
// conversion dispatcher and the card adaptations. Only the submission functions
// (FrameSubmission.h) call them.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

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

// Converts one frame for the running output: a down-conversion, the 720p pairing, the centre
// cut, a horizontal upsampling, the 2K transform to 'r210' or a pixel-format conversion, into a
// buffer of the instance's allocator; `frame` (the caller's working copy) is rewritten to
// describe the result. 0 with *buffer the new buffer, or null when the frame needs nothing (or
// was absorbed by the 720p pairing: *consumed, which the caller clears before); 1 when a
// buffer could not be had or a 2K frame cannot become 'r210' (*buffer null, nothing held).
// *indicator: 1 at the start, 0 after the steps that change what the caller gave.
int ConversionForFrame(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame,
                       const QuillmarshOutputFrameParamRec* callerFrame, void** buffer,
                       bool* consumed, int* indicator);

// width x height RGB32 pixels (rows of 4 x width bytes) to '2vuy' rows of 2 x width bytes at
// *dst, which may be src: 'BGRA' by the BGRA kernels, any other format by the ARGB ones,
// BT.601 up to 720 pixels and BT.709 above. *pixelFormat becomes '2vuy'.
void FormatConversionRGBtoYUV(const void* src, void** dst, unsigned long* pixelFormat,
                              unsigned width, unsigned height);

// The kernel for RGB32 rows (32 or 'BGRA') to '2vuy' rows: BT.601 up to 720 pixels of
// `width`, BT.709 above.
RowConversionKernel rgB32To2vuyKernel(uint32_t format, unsigned width);

// The record's row bytes for a converted frame of `w` pixels: the active bytes, and the stride
// the buffer is allocated and written with (16-byte multiples, as the kernels need; 256 for
// 'r210').
struct RowLayoutOfRecord {
    uint64_t active;
    uint64_t stride;
};
RowLayoutOfRecord recordRowBytes(uint32_t format, unsigned w);

// The card adaptations of a converted frame: RGB32 to the card's 'yuvA', or RGB32 cleaned of
// start-of-frame token values. In place when *buffer is the buffer the record describes (made
// for this frame), else into a new buffer (then *buffer). 0, or 1 when no buffer could be had.
int ConvertFrameToYUVA(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame,
                       void** buffer);
int RemoveSOFTokensFromFrame(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame,
                             void** buffer);

// Byte sizes of the output buffer of the 720p pairing per output format: the picture and the
// room past it the field kernels use as scratch.
uint64_t pairedPictureBytes(uint32_t format, unsigned outW, unsigned outH);

}  // namespace qmh::output
// NOLINTEND(readability-identifier-naming)
