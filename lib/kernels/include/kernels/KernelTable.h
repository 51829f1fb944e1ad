// The catalogue of all 96 kernels: calling form, source and destination picture, the
// destination bytes a caller must provide (picture and scratch) and which lines a call
// writes. Tests and benchmarks are driven from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "hardware/PixelFormats.h"
#include "kernels/Kernels.h"

namespace qmh::kernels {

enum class KernelForm { Frame, Field, Upsample, Row, Gamma };

// Which lines of the destination picture one call writes.
enum class LineRule {
    Picture,              // every line of the picture
    FieldOddLinesFirst,   // field f writes lines 1-f, 3-f, ... (NTSC field order)
    FieldEvenLinesFirst,  // field f writes lines f, f+2, ...
    FirstLine,            // the field argument is the first line; every second line after it
    Rows,                 // the rows given by the arguments
};

struct KernelInfo {
    std::string_view name;
    KernelForm form;
    // RGB32 kernels list format 32; they filter the four bytes alike and serve 'BGRA' too.
    uint32_t sourceFormat;
    int32_t sourceWidth;  // 0: given by the arguments
    int32_t sourceHeight;
    uint32_t destinationFormat;
    int32_t destinationWidth;  // 0: follows from the arguments
    int32_t destinationHeight;
    // Bytes from the destination address that a call may write, picture and scratch
    // together; 0 where the size follows from the arguments.
    uint32_t destinationBytes;
    LineRule lines;
};

inline constexpr std::array<KernelInfo, 96> kKernels = {{
    {"Downconvert_1920x1080_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1920, 1080, qmhFormat8BitYUV, 720, 486, 723360, LineRule::Picture},
    {"Downconvert_1920x1080_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1920, 1080, qmhFormat8BitYUV, 720, 360, 541920, LineRule::Picture},
    {"Downconvert_1920x1080_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1920, 1080, qmhFormat8BitYUV, 720, 576, 852960, LineRule::Picture},
    {"Downconvert_1920x1080_2vuy_to_PAL_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1920, 1080, qmhFormat8BitYUV, 720, 432, 645600, LineRule::Picture},
    {"Downconvert_1920x1080_v210_to_NTSC_Anamorphic_Vector", KernelForm::Frame, qmhFormat10BitYUV,
     1920, 1080, qmhFormat10BitYUV, 720, 486, 956160, LineRule::Picture},
    {"Downconvert_1920x1080_v210_to_NTSC_Letterbox_Vector", KernelForm::Frame, qmhFormat10BitYUV,
     1920, 1080, qmhFormat10BitYUV, 720, 360, 714240, LineRule::Picture},
    {"Downconvert_1920x1080_v210_to_PAL_Anamorphic_Vector", KernelForm::Frame, qmhFormat10BitYUV,
     1920, 1080, qmhFormat10BitYUV, 720, 576, 1128960, LineRule::Picture},
    {"Downconvert_1920x1080_v210_to_PAL_Letterbox_Vector", KernelForm::Frame, qmhFormat10BitYUV,
     1920, 1080, qmhFormat10BitYUV, 720, 432, 852480, LineRule::Picture},
    {"Downconvert_1920x1080_RGB32_to_NTSC_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitARGB,
     1920, 1080, qmhFormat8BitARGB, 720, 486, 1446720, LineRule::Picture},
    {"Downconvert_1920x1080_RGB32_to_NTSC_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitARGB,
     1920, 1080, qmhFormat8BitARGB, 720, 360, 1083840, LineRule::Picture},
    {"Downconvert_1920x1080_RGB32_to_PAL_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitARGB,
     1920, 1080, qmhFormat8BitARGB, 720, 576, 1705920, LineRule::Picture},
    {"Downconvert_1920x1080_RGB32_to_PAL_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitARGB,
     1920, 1080, qmhFormat8BitARGB, 720, 432, 1291200, LineRule::Picture},
    {"Downconvert_1440x1080_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1440, 1080, qmhFormat8BitYUV, 720, 486, 704160, LineRule::Picture},
    {"Downconvert_1440x1080_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1440, 1080, qmhFormat8BitYUV, 720, 360, 522720, LineRule::Picture},
    {"Downconvert_1440x1080_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1440, 1080, qmhFormat8BitYUV, 720, 576, 833760, LineRule::Picture},
    {"Downconvert_1440x1080_2vuy_to_PAL_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1440, 1080, qmhFormat8BitYUV, 720, 432, 626400, LineRule::Picture},
    {"Downconvert_1280x1080_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1280, 1080, qmhFormat8BitYUV, 720, 486, 703520, LineRule::Picture},
    {"Downconvert_1280x1080_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1280, 1080, qmhFormat8BitYUV, 720, 360, 522080, LineRule::Picture},
    {"Downconvert_1280x1080_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1280, 1080, qmhFormat8BitYUV, 720, 576, 833120, LineRule::Picture},
    {"Downconvert_1280x1080_2vuy_to_PAL_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV,
     1280, 1080, qmhFormat8BitYUV, 720, 432, 625760, LineRule::Picture},
    {"Downconvert_960x540_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV, 960,
     540, qmhFormat8BitYUV, 720, 486, 702240, LineRule::Picture},
    {"Downconvert_960x540_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV, 960,
     540, qmhFormat8BitYUV, 720, 360, 520800, LineRule::Picture},
    {"Downconvert_960x540_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV, 960,
     540, qmhFormat8BitYUV, 720, 576, 831840, LineRule::Picture},
    {"Downconvert_960x540_2vuy_to_PAL_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV, 960,
     540, qmhFormat8BitYUV, 720, 432, 624480, LineRule::Picture},
    {"Downconvert_720x540_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV, 720,
     540, qmhFormat8BitYUV, 720, 486, 701280, LineRule::Picture},
    {"Downconvert_720x540_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV, 720,
     540, qmhFormat8BitYUV, 720, 360, 519840, LineRule::Picture},
    {"Downconvert_720x540_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV, 720,
     540, qmhFormat8BitYUV, 720, 576, 830880, LineRule::Picture},
    {"Downconvert_720x540_2vuy_to_PAL_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV, 720,
     540, qmhFormat8BitYUV, 720, 432, 623520, LineRule::Picture},
    {"Downconvert_640x540_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV, 640,
     540, qmhFormat8BitYUV, 720, 486, 700960, LineRule::Picture},
    {"Downconvert_640x540_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV, 640,
     540, qmhFormat8BitYUV, 720, 360, 519520, LineRule::Picture},
    {"Downconvert_640x540_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Frame, qmhFormat8BitYUV, 640,
     540, qmhFormat8BitYUV, 720, 576, 830560, LineRule::Picture},
    {"Downconvert_640x540_2vuy_to_PAL_Letterbox_Vector", KernelForm::Frame, qmhFormat8BitYUV, 640,
     540, qmhFormat8BitYUV, 720, 432, 623200, LineRule::Picture},
    {"Downconvert_1280x720_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitYUV,
     1280, 720, qmhFormat8BitYUV, 720, 486, 716480, LineRule::FieldOddLinesFirst},
    {"Downconvert_1280x720_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Field, qmhFormat8BitYUV,
     1280, 720, qmhFormat8BitYUV, 720, 360, 535040, LineRule::FieldOddLinesFirst},
    {"Downconvert_1280x720_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitYUV,
     1280, 720, qmhFormat8BitYUV, 720, 576, 844640, LineRule::FieldEvenLinesFirst},
    {"Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector", KernelForm::Field, qmhFormat8BitYUV, 1280,
     720, qmhFormat8BitYUV, 720, 432, 637280, LineRule::FieldEvenLinesFirst},
    {"Downconvert_1280x720_v210_to_NTSC_Anamorphic_Vector", KernelForm::Field, qmhFormat10BitYUV,
     1280, 720, qmhFormat10BitYUV, 720, 486, 949760, LineRule::FieldOddLinesFirst},
    {"Downconvert_1280x720_v210_to_NTSC_Letterbox_Vector", KernelForm::Field, qmhFormat10BitYUV,
     1280, 720, qmhFormat10BitYUV, 720, 360, 707840, LineRule::FieldOddLinesFirst},
    {"Downconvert_1280x720_v210_to_PAL_Anamorphic_Vector", KernelForm::Field, qmhFormat10BitYUV,
     1280, 720, qmhFormat10BitYUV, 720, 576, 1120640, LineRule::FieldEvenLinesFirst},
    {"Downconvert_1280x720_v210_to_PAL_Letterbox_Vector", KernelForm::Field, qmhFormat10BitYUV,
     1280, 720, qmhFormat10BitYUV, 720, 432, 844160, LineRule::FieldEvenLinesFirst},
    {"Downconvert_1280x720_RGB32_to_NTSC_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitARGB,
     1280, 720, qmhFormat8BitARGB, 720, 486, 1432960, LineRule::FieldOddLinesFirst},
    {"Downconvert_1280x720_RGB32_to_NTSC_Letterbox_Vector", KernelForm::Field, qmhFormat8BitARGB,
     1280, 720, qmhFormat8BitARGB, 720, 360, 1070080, LineRule::FieldOddLinesFirst},
    {"Downconvert_1280x720_RGB32_to_PAL_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitARGB,
     1280, 720, qmhFormat8BitARGB, 720, 576, 1689280, LineRule::FieldEvenLinesFirst},
    {"Downconvert_1280x720_RGB32_to_PAL_Letterbox_Vector", KernelForm::Field, qmhFormat8BitARGB,
     1280, 720, qmhFormat8BitARGB, 720, 432, 1274560, LineRule::FieldEvenLinesFirst},
    {"Downconvert_960x720_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitYUV, 960,
     720, qmhFormat8BitYUV, 720, 486, 703680, LineRule::FieldOddLinesFirst},
    {"Downconvert_960x720_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Field, qmhFormat8BitYUV, 960,
     720, qmhFormat8BitYUV, 720, 360, 522240, LineRule::FieldOddLinesFirst},
    {"Downconvert_960x720_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitYUV, 960,
     720, qmhFormat8BitYUV, 720, 576, 833280, LineRule::FieldEvenLinesFirst},
    {"Downconvert_960x720_2vuy_to_PAL_Letterbox_Vector", KernelForm::Field, qmhFormat8BitYUV, 960,
     720, qmhFormat8BitYUV, 720, 432, 625920, LineRule::FieldEvenLinesFirst},
    {"Downconvert_640x360_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitYUV, 640,
     360, qmhFormat8BitYUV, 720, 486, 702400, LineRule::FieldEvenLinesFirst},
    {"Downconvert_640x360_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Field, qmhFormat8BitYUV, 640,
     360, qmhFormat8BitYUV, 720, 360, 520960, LineRule::FieldEvenLinesFirst},
    {"Downconvert_640x360_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitYUV, 640,
     360, qmhFormat8BitYUV, 720, 576, 832000, LineRule::FieldEvenLinesFirst},
    {"Downconvert_640x360_2vuy_to_PAL_Letterbox_Vector", KernelForm::Field, qmhFormat8BitYUV, 640,
     360, qmhFormat8BitYUV, 720, 432, 624640, LineRule::FieldEvenLinesFirst},
    {"Downconvert_480x360_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitYUV, 480,
     360, qmhFormat8BitYUV, 720, 486, 701760, LineRule::FieldOddLinesFirst},
    {"Downconvert_480x360_2vuy_to_NTSC_Letterbox_Vector", KernelForm::Field, qmhFormat8BitYUV, 480,
     360, qmhFormat8BitYUV, 720, 360, 520320, LineRule::FieldOddLinesFirst},
    {"Downconvert_480x360_2vuy_to_PAL_Anamorphic_Vector", KernelForm::Field, qmhFormat8BitYUV, 480,
     360, qmhFormat8BitYUV, 720, 576, 831360, LineRule::FieldEvenLinesFirst},
    {"Downconvert_480x360_2vuy_to_PAL_Letterbox_Vector", KernelForm::Field, qmhFormat8BitYUV, 480,
     360, qmhFormat8BitYUV, 720, 432, 624000, LineRule::FieldEvenLinesFirst},
    {"Crossconvert_1280x720_2vuy_to_1080i_Vector", KernelForm::Field, qmhFormat8BitYUV, 1280, 720,
     qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::FirstLine},
    {"Crossconvert_960x720_2vuy_to_1080i_Vector", KernelForm::Field, qmhFormat8BitYUV, 960, 720,
     qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::FirstLine},
    {"Crossconvert_640x360_2vuy_to_1080i_Vector", KernelForm::Field, qmhFormat8BitYUV, 640, 360,
     qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::FirstLine},
    {"Crossconvert_480x360_2vuy_to_1080i_Vector", KernelForm::Field, qmhFormat8BitYUV, 480, 360,
     qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::FirstLine},
    {"Crossconvert_1280x720_v210_to_1080i_Vector", KernelForm::Field, qmhFormat10BitYUV, 1280, 720,
     qmhFormat10BitYUV, 1920, 1080, 5529600, LineRule::FirstLine},
    {"Crossconvert_1280x720_v210_to_1080i_2vuy_Vector", KernelForm::Field, qmhFormat10BitYUV, 1280,
     720, qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::FirstLine},
    {"Crossconvert_1280x720_RGB32_to_1080i_Vector", KernelForm::Field, qmhFormat8BitARGB, 1280, 720,
     qmhFormat8BitARGB, 1920, 1080, 8294400, LineRule::FirstLine},
    {"Horizontal_Upsample_2vuy_1_to_2_Vector", KernelForm::Upsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_2vuy_1_to_3_Vector", KernelForm::Upsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_2vuy_2_to_3_Vector", KernelForm::Upsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_2vuy_3_to_4_Vector", KernelForm::Upsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_2vuy_3_to_8_Vector", KernelForm::Upsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_v210_1_to_2_Vector", KernelForm::Upsample, qmhFormat10BitYUV, 0, 0,
     qmhFormat10BitYUV, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_v210_3_to_4_Vector", KernelForm::Upsample, qmhFormat10BitYUV, 0, 0,
     qmhFormat10BitYUV, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_RGB32_2_to_3_Vector", KernelForm::Upsample, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitARGB, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_RGB32_3_to_4_Vector", KernelForm::Upsample, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitARGB, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector", KernelForm::Upsample, qmhFormat8BitBGRA, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector", KernelForm::Upsample, qmhFormat8BitBGRA,
     0, 0, qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_v210_to_2vuy_Vector", KernelForm::Row, qmhFormat10BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_v210_709_to_2vuy_601_Vector", KernelForm::Row, qmhFormat10BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_ARGB_to_SD_2vuy_Vector", KernelForm::Row, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_ARGB_to_HD_2vuy_Vector", KernelForm::Row, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_BGRA_to_SD_2vuy_Vector", KernelForm::Row, qmhFormat8BitBGRA, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_BGRA_to_HD_2vuy_Vector", KernelForm::Row, qmhFormat8BitBGRA, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_ARGB_to_SD_YUVA_Vector", KernelForm::Row, qmhFormat8BitARGB, 0, 0,
     qmhFormat10BitYUVA, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_BGRA_to_SD_YUVA_Vector", KernelForm::Row, qmhFormat8BitBGRA, 0, 0,
     qmhFormat10BitYUVA, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_r210_to_SD_2vuy_Vector", KernelForm::Row, qmhFormat10BitRGB, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_r210_to_HD_2vuy_Vector", KernelForm::Row, qmhFormat10BitRGB, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_r210_to_BGRA_Vector", KernelForm::Row, qmhFormat10BitRGB, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_R10B_to_BGRA_Vector", KernelForm::Row, qmhFormat10BitRGBX_FULL, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_R10L_to_BGRA_Vector", KernelForm::Row, qmhFormat10BitRGBXLE_FULL, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_R10b_to_BGRA_Vector", KernelForm::Row, qmhFormat10BitRGBX, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_R10l_to_BGRA_Vector", KernelForm::Row, qmhFormat10BitRGBXLE, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_R10B_to_r210_Vector", KernelForm::Row, qmhFormat10BitRGBX_FULL, 0, 0,
     qmhFormat10BitRGB, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_R10L_to_r210_Vector", KernelForm::Row, qmhFormat10BitRGBXLE_FULL, 0, 0,
     qmhFormat10BitRGB, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_R10b_to_r210_Vector", KernelForm::Row, qmhFormat10BitRGBX, 0, 0,
     qmhFormat10BitRGB, 0, 0, 0, LineRule::Rows},
    {"Format_Conversion_R10l_to_r210_Vector", KernelForm::Row, qmhFormat10BitRGBXLE, 0, 0,
     qmhFormat10BitRGB, 0, 0, 0, LineRule::Rows},
    {"Remove_SOF_Tokens_From_RGB_Vector", KernelForm::Row, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitARGB, 0, 0, 0, LineRule::Rows},
    {"GammaCorrectARGB", KernelForm::Gamma, qmhFormat8BitARGB, 0, 0, qmhFormat8BitARGB, 0, 0, 0,
     LineRule::Rows},
    {"GammaCorrectBGRA", KernelForm::Gamma, qmhFormat8BitBGRA, 0, 0, qmhFormat8BitBGRA, 0, 0, 0,
     LineRule::Rows},
}};

// Bytes of one packed destination line of a kernel with a fixed picture size.
constexpr uint32_t PackedLineBytes(const KernelInfo& k) {
    const uint32_t w = uint32_t(k.destinationWidth);
    return k.destinationFormat == qmhFormat10BitYUV  ? (w + 5) / 6 * 16
           : k.destinationFormat == qmhFormat8BitYUV ? 2 * w
                                                     : 4 * w;
}

const KernelInfo* FindKernel(std::string_view name);

// A kernel built in this library: its exported entry point and the scalar reference that
// the entry point must equal bit for bit. Exactly one pair of pointers is set, by form.
struct KernelImplementation {
    const KernelInfo* info;
    FrameConversionKernel frame;
    FrameConversionKernel frameReference;
    FieldConversionKernel field;
    FieldConversionKernel fieldReference;
};

std::span<const KernelImplementation> ImplementedKernels();

}  // namespace qmh::kernels
