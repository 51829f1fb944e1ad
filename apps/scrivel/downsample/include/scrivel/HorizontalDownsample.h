// Horizontal narrowing of '2vuy' frames (bytes Cb Y0 Cr Y1) by 3:2 and 4:3, before a frame
// goes to Pixwright. Plain functions in the kernels' form: they test none of their arguments.
//
// Each output byte is B + (((A - B) x w) >> 7) of two source bytes A and B of its component,
// saturated to 0-255, with the weights of the tables in HorizontalDownsampleTables.h. A line
// is made of whole blocks (3:2: 12 source pixels to 8; 4:3: 32 to 24); the pixels after the
// last whole block are not read and the end of each destination row past the last block is
// not written. Destination rows follow each other at 2 x the output width bytes.
#pragma once

#include <cstdint>

extern "C" {

// Output width 2 x width / 3, width / 12 blocks a line.
void Horizontal_Downsample_2vuy_3_to_2_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t height);
// Output width 3 x width / 4, width / 32 blocks a line.
void Horizontal_Downsample_2vuy_4_to_3_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t height);
}

namespace qmh::scrivel {

// The scalar references the vector kernels match bit for bit.
void horizontalDownsample3To2Reference(const void* source, void* destination, int32_t width,
                                       int32_t srcRowBytes, int32_t height);
void horizontalDownsample4To3Reference(const void* source, void* destination, int32_t width,
                                       int32_t srcRowBytes, int32_t height);

}  // namespace qmh::scrivel
