// The video conversion kernels: stateless functions that turn a frame (or one field of it)
// of one picture size or pixel format into another, on caller buffers.
//
// A kernel tests none of its arguments and reports nothing. Sizes, strides, alignment and
// the destination bytes a kernel needs (picture plus scratch) are the caller's to keep;
// KernelTable.h lists them for every kernel. Results are bit-exact: the order of
// truncation, rounding and saturation is part of each result.
#pragma once

#include <cstdint>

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

// Down-conversion of 1920x1080 '2vuy' and 'v210' frames (frame form).
void Downconvert_1920x1080_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                          int32_t srcRowBytes);
void Downconvert_1920x1080_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);
void Downconvert_1920x1080_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);
void Downconvert_1920x1080_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes);
void Downconvert_1920x1080_v210_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                          int32_t srcRowBytes);
void Downconvert_1920x1080_v210_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);
void Downconvert_1920x1080_v210_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);
void Downconvert_1920x1080_v210_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes);

// Down-conversion of 1920x1080 RGB32 frames, either byte order (frame form).
void Downconvert_1920x1080_RGB32_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                           int32_t srcRowBytes);
void Downconvert_1920x1080_RGB32_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                          int32_t srcRowBytes);
void Downconvert_1920x1080_RGB32_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                          int32_t srcRowBytes);
void Downconvert_1920x1080_RGB32_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);

// Down-conversion of 1440x1080 and 1280x1080 '2vuy' frames (frame form).
void Downconvert_1440x1080_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                          int32_t srcRowBytes);
void Downconvert_1440x1080_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);
void Downconvert_1440x1080_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);
void Downconvert_1440x1080_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes);
void Downconvert_1280x1080_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                          int32_t srcRowBytes);
void Downconvert_1280x1080_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);
void Downconvert_1280x1080_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes);
void Downconvert_1280x1080_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes);

// Down-conversion of 960x540, 720x540 and 640x540 '2vuy' frames (frame form).
void Downconvert_960x540_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes);
void Downconvert_960x540_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes);
void Downconvert_960x540_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes);
void Downconvert_960x540_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                      int32_t srcRowBytes);
void Downconvert_720x540_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes);
void Downconvert_720x540_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes);
void Downconvert_720x540_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes);
void Downconvert_720x540_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                      int32_t srcRowBytes);
void Downconvert_640x540_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes);
void Downconvert_640x540_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes);
void Downconvert_640x540_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes);
void Downconvert_640x540_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                      int32_t srcRowBytes);

// Field down-conversion of 1280x720 '2vuy' and 'v210' frames.
void Downconvert_1280x720_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_v210_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_v210_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_v210_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_v210_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes, int32_t field);

// Field down-conversion of 1280x720 RGB32 frames.
void Downconvert_1280x720_RGB32_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                          int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_RGB32_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_RGB32_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                         int32_t srcRowBytes, int32_t field);
void Downconvert_1280x720_RGB32_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes, int32_t field);

// Field down-conversion of 960x720, 640x360 and 480x360 '2vuy' frames.
void Downconvert_960x720_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes, int32_t field);
void Downconvert_960x720_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes, int32_t field);
void Downconvert_960x720_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes, int32_t field);
void Downconvert_960x720_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                      int32_t srcRowBytes, int32_t field);
void Downconvert_640x360_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes, int32_t field);
void Downconvert_640x360_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes, int32_t field);
void Downconvert_640x360_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes, int32_t field);
void Downconvert_640x360_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                      int32_t srcRowBytes, int32_t field);
void Downconvert_480x360_2vuy_to_NTSC_Anamorphic_Vector(const void* source, void* destination,
                                                        int32_t srcRowBytes, int32_t field);
void Downconvert_480x360_2vuy_to_NTSC_Letterbox_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes, int32_t field);
void Downconvert_480x360_2vuy_to_PAL_Anamorphic_Vector(const void* source, void* destination,
                                                       int32_t srcRowBytes, int32_t field);
void Downconvert_480x360_2vuy_to_PAL_Letterbox_Vector(const void* source, void* destination,
                                                      int32_t srcRowBytes, int32_t field);

// Cross-conversion to one field of 1080i (field = first output line, 0 or 1).
void Crossconvert_1280x720_2vuy_to_1080i_Vector(const void* source, void* destination,
                                                int32_t srcRowBytes, int32_t field);
void Crossconvert_960x720_2vuy_to_1080i_Vector(const void* source, void* destination,
                                               int32_t srcRowBytes, int32_t field);
void Crossconvert_640x360_2vuy_to_1080i_Vector(const void* source, void* destination,
                                               int32_t srcRowBytes, int32_t field);
void Crossconvert_480x360_2vuy_to_1080i_Vector(const void* source, void* destination,
                                               int32_t srcRowBytes, int32_t field);
void Crossconvert_1280x720_v210_to_1080i_Vector(const void* source, void* destination,
                                                int32_t srcRowBytes, int32_t field);
void Crossconvert_1280x720_v210_to_1080i_2vuy_Vector(const void* source, void* destination,
                                                     int32_t srcRowBytes, int32_t field);
void Crossconvert_1280x720_RGB32_to_1080i_Vector(const void* source, void* destination,
                                                 int32_t srcRowBytes, int32_t field);

// Horizontal upsamplers.
void Horizontal_Upsample_2vuy_1_to_2_Vector(const void* source, void* destination,
                                            int32_t sourceWidth, int32_t srcRowBytes,
                                            int32_t height);
void Horizontal_Upsample_2vuy_1_to_3_Vector(const void* source, void* destination,
                                            int32_t sourceWidth, int32_t srcRowBytes,
                                            int32_t height);
void Horizontal_Upsample_2vuy_2_to_3_Vector(const void* source, void* destination,
                                            int32_t sourceWidth, int32_t srcRowBytes,
                                            int32_t height);
void Horizontal_Upsample_2vuy_3_to_4_Vector(const void* source, void* destination,
                                            int32_t sourceWidth, int32_t srcRowBytes,
                                            int32_t height);
void Horizontal_Upsample_2vuy_3_to_8_Vector(const void* source, void* destination,
                                            int32_t sourceWidth, int32_t srcRowBytes,
                                            int32_t height);
void Horizontal_Upsample_v210_1_to_2_Vector(const void* source, void* destination,
                                            int32_t sourceWidth, int32_t srcRowBytes,
                                            int32_t height);
void Horizontal_Upsample_v210_3_to_4_Vector(const void* source, void* destination,
                                            int32_t sourceWidth, int32_t srcRowBytes,
                                            int32_t height);
void Horizontal_Upsample_RGB32_2_to_3_Vector(const void* source, void* destination,
                                             int32_t sourceWidth, int32_t srcRowBytes,
                                             int32_t height);
void Horizontal_Upsample_RGB32_3_to_4_Vector(const void* source, void* destination,
                                             int32_t sourceWidth, int32_t srcRowBytes,
                                             int32_t height);
void Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector(const void* source, void* destination,
                                                  int32_t sourceWidth, int32_t srcRowBytes,
                                                  int32_t height);
void Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector(const void* source, void* destination,
                                                       int32_t sourceWidth, int32_t srcRowBytes,
                                                       int32_t height);

// Pixel-format conversions (row form; the gamma kernels take a 256-byte table).
void Format_Conversion_v210_to_2vuy_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_v210_709_to_2vuy_601_Vector(const void* source, void* destination,
                                                   int32_t width, int32_t srcRowBytes,
                                                   int32_t dstRowBytes, int32_t height);
void Format_Conversion_ARGB_to_SD_2vuy_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t dstRowBytes,
                                              int32_t height);
void Format_Conversion_ARGB_to_HD_2vuy_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t dstRowBytes,
                                              int32_t height);
void Format_Conversion_BGRA_to_SD_2vuy_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t dstRowBytes,
                                              int32_t height);
void Format_Conversion_BGRA_to_HD_2vuy_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t dstRowBytes,
                                              int32_t height);
void Format_Conversion_ARGB_to_SD_YUVA_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t dstRowBytes,
                                              int32_t height);
void Format_Conversion_BGRA_to_SD_YUVA_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t dstRowBytes,
                                              int32_t height);
void Format_Conversion_r210_to_SD_2vuy_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t dstRowBytes,
                                              int32_t height);
void Format_Conversion_r210_to_HD_2vuy_Vector(const void* source, void* destination, int32_t width,
                                              int32_t srcRowBytes, int32_t dstRowBytes,
                                              int32_t height);
void Format_Conversion_r210_to_BGRA_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_R10B_to_BGRA_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_R10L_to_BGRA_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_R10b_to_BGRA_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_R10l_to_BGRA_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_R10B_to_r210_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_R10L_to_r210_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_R10b_to_r210_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Format_Conversion_R10l_to_r210_Vector(const void* source, void* destination, int32_t width,
                                           int32_t srcRowBytes, int32_t dstRowBytes,
                                           int32_t height);
void Remove_SOF_Tokens_From_RGB_Vector(const void* source, void* destination, int32_t width,
                                       int32_t srcRowBytes, int32_t dstRowBytes, int32_t height);
void GammaCorrectARGB(const void* source, void* destination, int32_t width, int32_t srcRowBytes,
                      int32_t dstRowBytes, int32_t height, const uint8_t* table);
void GammaCorrectBGRA(const void* source, void* destination, int32_t width, int32_t srcRowBytes,
                      int32_t dstRowBytes, int32_t height, const uint8_t* table);

}  // extern "C"
