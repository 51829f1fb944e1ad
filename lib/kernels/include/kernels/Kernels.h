// The video conversion kernels: stateless functions that turn a frame (or one field of it)
// of one picture size or pixel format into another, on caller buffers.
//
// A kernel tests none of its arguments and reports nothing. Sizes, strides, alignment and
// the destination bytes a kernel needs (picture plus scratch) are the caller's to keep;
// KernelTable.h lists them for every kernel. Results are bit-exact: the order of
// truncation, rounding and saturation is part of each result.
//
// Declared here are the kernels the library defines, those of KernelList.h; the catalogue in
// KernelTable.h also lists the ones still to come.
#pragma once

#include <cstdint>

#include "kernels/KernelList.h"

extern "C" {

// Frame form: the whole output picture from one source frame.
typedef void (*FrameConversionKernel)(const void* source, void* destination, int32_t srcRowBytes);

// Field form: one field (0 or 1) of the output picture from one source frame; the
// cross-converters take the first output line (0 or 1) in its place.
typedef void (*FieldConversionKernel)(const void* source, void* destination, int32_t srcRowBytes,
                                      int32_t field);

// Upsampler form: stretch `height` rows of `sourceWidth` pixels horizontally.
typedef void (*UpsampleConversionKernel)(const void* source, void* destination, int32_t sourceWidth,
                                         int32_t srcRowBytes, int32_t height);

// Row form: convert `height` rows of `width` pixels to another pixel format.
typedef void (*RowConversionKernel)(const void* source, void* destination, int32_t width,
                                    int32_t srcRowBytes, int32_t dstRowBytes, int32_t height);

// Gamma form: the row form and a table of 256 bytes.
typedef void (*GammaConversionKernel)(const void* source, void* destination, int32_t width,
                                      int32_t srcRowBytes, int32_t dstRowBytes, int32_t height,
                                      const uint8_t* table);

// The parameters of each form, for declaring and defining kernels from their descriptions.
#define QMH_KERNEL_PARAMETERS_Frame const void *source, void *destination, int32_t srcRowBytes
#define QMH_KERNEL_PARAMETERS_Field \
    const void *source, void *destination, int32_t srcRowBytes, int32_t field
#define QMH_KERNEL_PARAMETERS_Upsample \
    const void *source, void *destination, int32_t sourceWidth, int32_t srcRowBytes, int32_t height
#define QMH_KERNEL_PARAMETERS_Row                                              \
    const void *source, void *destination, int32_t width, int32_t srcRowBytes, \
        int32_t dstRowBytes, int32_t height
#define QMH_KERNEL_PARAMETERS_Gamma QMH_KERNEL_PARAMETERS_Row, const uint8_t* table

// Every kernel of KernelList.h, and only those: a name not defined yet does not compile.
#define QMH_DECLARE_KERNEL(form, name, ...) void name(QMH_KERNEL_PARAMETERS_##form);
QMH_ALL_KERNELS(QMH_DECLARE_KERNEL)
#undef QMH_DECLARE_KERNEL

}  // extern "C"
