// The kernels the library defines, one line each, family by family. A line is the kernel's
// whole description: Kernels.h declares it from the line, its family's source defines the
// exported function and the registry entry from it, and the catalogue row and the
// destination bytes are computed from it (the bytes at the end of the line are the ones the
// kernel's documentation states, checked at compile time).
//
// A kernel of an existing family is one more line in its family's list. A new family is a
// list here (added to QMH_ALL_KERNELS), a source that defines the family's kernels and
// registry entries from the list, and its registry function in KernelTable.cpp.
#pragma once

// Every family's list.
// clang-format off
#define QMH_ALL_KERNELS(K)               \
    QMH_DOWNCONVERT_1920x1080_KERNELS(K) \
    QMH_DOWNCONVERT_1280x720_KERNELS(K)  \
    QMH_FORMAT_CONVERSION_KERNELS(K)     \
    QMH_INTEGER_DOWNCONVERT_KERNELS(K)   \
    QMH_TWO_TAP_KERNELS(K)
// clang-format on

// Down-conversion of 1920x1080 '2vuy', 'v210' and RGB32 frames to standard definition:
// K(form, name, sample layout, output lines, vertical filter, destination bytes).
// clang-format off
#define QMH_DOWNCONVERT_1920x1080_KERNELS(K)                                                    \
    K(Frame, Downconvert_1920x1080_2vuy_to_PAL_Letterbox_Vector,    Yuv8,  432, PalLetterbox8,    645600)  \
    K(Frame, Downconvert_1920x1080_2vuy_to_PAL_Anamorphic_Vector,   Yuv8,  576, PalAnamorphic8,   852960)  \
    K(Frame, Downconvert_1920x1080_2vuy_to_NTSC_Letterbox_Vector,   Yuv8,  360, NtscLetterbox8,   541920)  \
    K(Frame, Downconvert_1920x1080_2vuy_to_NTSC_Anamorphic_Vector,  Yuv8,  486, NtscAnamorphic8,  723360)  \
    K(Frame, Downconvert_1920x1080_v210_to_PAL_Letterbox_Vector,    Yuv10, 432, PalLetterbox10,   852480)  \
    K(Frame, Downconvert_1920x1080_v210_to_PAL_Anamorphic_Vector,   Yuv10, 576, PalAnamorphic10,  1128960) \
    K(Frame, Downconvert_1920x1080_v210_to_NTSC_Letterbox_Vector,   Yuv10, 360, NtscLetterbox10,  714240)  \
    K(Frame, Downconvert_1920x1080_v210_to_NTSC_Anamorphic_Vector,  Yuv10, 486, NtscAnamorphic10, 956160)  \
    K(Frame, Downconvert_1920x1080_RGB32_to_PAL_Letterbox_Vector,   Rgb32, 432, PalLetterbox8,    1291200) \
    K(Frame, Downconvert_1920x1080_RGB32_to_PAL_Anamorphic_Vector,  Rgb32, 576, PalAnamorphic8,   1705920) \
    K(Frame, Downconvert_1920x1080_RGB32_to_NTSC_Letterbox_Vector,  Rgb32, 360, NtscLetterbox8,   1083840) \
    K(Frame, Downconvert_1920x1080_RGB32_to_NTSC_Anamorphic_Vector, Rgb32, 486, NtscAnamorphic8,  1446720)
// clang-format on

// Field down-conversion of progressive 1280x720 '2vuy', 'v210' and RGB32 frames, two frames
// to one standard-definition picture:
// K(form, name, sample layout, target, vertical filter, destination bytes).
// clang-format off
#define QMH_DOWNCONVERT_1280x720_KERNELS(K)                                                                           \
    K(Field, Downconvert_1280x720_2vuy_to_NTSC_Anamorphic_Vector,  Yuv8,  NtscAnamorphic, NtscAnamorphic8,   716480)  \
    K(Field, Downconvert_1280x720_2vuy_to_NTSC_Letterbox_Vector,   Yuv8,  NtscLetterbox,  NtscLetterbox8,    535040)  \
    K(Field, Downconvert_1280x720_2vuy_to_PAL_Anamorphic_Vector,   Yuv8,  PalAnamorphic,  PalAnamorphic8,    844640)  \
    K(Field, Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector,    Yuv8,  PalLetterbox,   PalLetterbox8,     637280)  \
    K(Field, Downconvert_1280x720_v210_to_NTSC_Anamorphic_Vector,  Yuv10, NtscAnamorphic, NtscAnamorphic10,  949760)  \
    K(Field, Downconvert_1280x720_v210_to_NTSC_Letterbox_Vector,   Yuv10, NtscLetterbox,  NtscLetterbox10,   707840)  \
    K(Field, Downconvert_1280x720_v210_to_PAL_Anamorphic_Vector,   Yuv10, PalAnamorphic,  PalAnamorphic10,   1120640) \
    K(Field, Downconvert_1280x720_v210_to_PAL_Letterbox_Vector,    Yuv10, PalLetterbox,   PalLetterbox10,    844160)  \
    K(Field, Downconvert_1280x720_RGB32_to_NTSC_Anamorphic_Vector, Rgb32, NtscAnamorphic, NtscAnamorphic8,   1432960) \
    K(Field, Downconvert_1280x720_RGB32_to_NTSC_Letterbox_Vector,  Rgb32, NtscLetterbox,  NtscLetterboxRgb,  1070080) \
    K(Field, Downconvert_1280x720_RGB32_to_PAL_Anamorphic_Vector,  Rgb32, PalAnamorphic,  PalAnamorphic8,    1689280) \
    K(Field, Downconvert_1280x720_RGB32_to_PAL_Letterbox_Vector,   Rgb32, PalLetterbox,   PalLetterbox8,     1274560)
// Down-conversion of 1440- and 1280-wide interlaced frames, 540-line pictures and the
// small progressive pictures (fields) by integer vertical weights with the gain folded into
// the colour matrix: K(form, name, source width, source height, output lines, lines a call
// writes, vertical filter, colour set, destination bytes).
// clang-format off
#define QMH_INTEGER_DOWNCONVERT_KERNELS(K)     \
    QMH_INTEGER_DOWNCONVERT_1080_KERNELS(K) \
    QMH_INTEGER_DOWNCONVERT_540_KERNELS(K)  \
    QMH_INTEGER_DOWNCONVERT_FIELD_KERNELS(K)
// In parts, each compiled by a source of its own.
#define QMH_INTEGER_DOWNCONVERT_1080_KERNELS(K) \
    K(Frame, Downconvert_1440x1080_2vuy_to_PAL_Letterbox_Vector, 1440, 1080, 432, Picture, FieldPalLetterbox, Gain20, 626400) \
    K(Frame, Downconvert_1440x1080_2vuy_to_PAL_Anamorphic_Vector, 1440, 1080, 576, Picture, FieldPalAnamorphic, Gain60, 833760) \
    K(Frame, Downconvert_1440x1080_2vuy_to_NTSC_Letterbox_Vector, 1440, 1080, 360, Picture, FieldNtscLetterbox, Gain12, 522720) \
    K(Frame, Downconvert_1440x1080_2vuy_to_NTSC_Anamorphic_Vector, 1440, 1080, 486, Picture, FieldNtscAnamorphic, Gain80, 704160) \
    K(Frame, Downconvert_1280x1080_2vuy_to_PAL_Letterbox_Vector, 1280, 1080, 432, Picture, FieldPalLetterbox, Gain20, 625760) \
    K(Frame, Downconvert_1280x1080_2vuy_to_PAL_Anamorphic_Vector, 1280, 1080, 576, Picture, FieldPalAnamorphic, Gain60, 833120) \
    K(Frame, Downconvert_1280x1080_2vuy_to_NTSC_Letterbox_Vector, 1280, 1080, 360, Picture, FieldNtscLetterbox, Gain12, 522080) \
    K(Frame, Downconvert_1280x1080_2vuy_to_NTSC_Anamorphic_Vector, 1280, 1080, 486, Picture, FieldNtscAnamorphic, Gain80, 703520)
#define QMH_INTEGER_DOWNCONVERT_540_KERNELS(K) \
    K(Frame, Downconvert_960x540_2vuy_to_PAL_Letterbox_Vector, 960, 540, 432, Picture, FormulaPalLetterbox, Gain20, 624480) \
    K(Frame, Downconvert_960x540_2vuy_to_PAL_Anamorphic_Vector, 960, 540, 576, Picture, FormulaPalAnamorphic, Gain60, 831840) \
    K(Frame, Downconvert_960x540_2vuy_to_NTSC_Letterbox_Vector, 960, 540, 360, Picture, FormulaNtscLetterbox, Gain12, 520800) \
    K(Frame, Downconvert_960x540_2vuy_to_NTSC_Anamorphic_Vector, 960, 540, 486, Picture, FormulaNtscAnamorphic, Gain40, 702240) \
    K(Frame, Downconvert_720x540_2vuy_to_PAL_Letterbox_Vector, 720, 540, 432, Picture, FormulaPalLetterbox, Gain20, 623520) \
    K(Frame, Downconvert_720x540_2vuy_to_PAL_Anamorphic_Vector, 720, 540, 576, Picture, FormulaPalAnamorphic, Gain60, 830880) \
    K(Frame, Downconvert_720x540_2vuy_to_NTSC_Letterbox_Vector, 720, 540, 360, Picture, FormulaNtscLetterbox, Gain12, 519840) \
    K(Frame, Downconvert_720x540_2vuy_to_NTSC_Anamorphic_Vector, 720, 540, 486, Picture, FormulaNtscAnamorphic, Gain40, 701280) \
    K(Frame, Downconvert_640x540_2vuy_to_PAL_Letterbox_Vector, 640, 540, 432, Picture, FormulaPalLetterbox, Gain20, 623200) \
    K(Frame, Downconvert_640x540_2vuy_to_PAL_Anamorphic_Vector, 640, 540, 576, Picture, FormulaPalAnamorphic, Gain60, 830560) \
    K(Frame, Downconvert_640x540_2vuy_to_NTSC_Letterbox_Vector, 640, 540, 360, Picture, FormulaNtscLetterbox, Gain12, 519520) \
    K(Frame, Downconvert_640x540_2vuy_to_NTSC_Anamorphic_Vector, 640, 540, 486, Picture, FormulaNtscAnamorphic, Gain40, 700960)
#define QMH_INTEGER_DOWNCONVERT_FIELD_KERNELS(K) \
    K(Field, Downconvert_960x720_2vuy_to_NTSC_Letterbox_Vector, 960, 720, 360, FieldOddFirst, Box2To1, Set1, 522240) \
    K(Field, Downconvert_960x720_2vuy_to_NTSC_Anamorphic_Vector, 960, 720, 486, FieldOddFirst, Box40To27, Set2, 703680) \
    K(Field, Downconvert_640x360_2vuy_to_NTSC_Letterbox_Vector, 640, 360, 360, FieldEvenFirst, Box1To1, Set4, 520960) \
    K(Field, Downconvert_640x360_2vuy_to_NTSC_Anamorphic_Vector, 640, 360, 486, FieldEvenFirst, Box20To27, Set3, 702400) \
    K(Field, Downconvert_480x360_2vuy_to_NTSC_Letterbox_Vector, 480, 360, 360, FieldOddFirst, Box1To1, Set4, 520320) \
    K(Field, Downconvert_480x360_2vuy_to_NTSC_Anamorphic_Vector, 480, 360, 486, FieldOddFirst, Box20To27, Set3, 701760) \
    K(Field, Downconvert_480x360_2vuy_to_PAL_Anamorphic_Vector, 480, 360, 576, FieldEvenFirst, Box5To8, Set5, 831360) \
    K(Field, Downconvert_480x360_2vuy_to_PAL_Letterbox_Vector, 480, 360, 432, FieldEvenFirst, Box5To6, Set5, 624000) \
    K(Field, Downconvert_640x360_2vuy_to_PAL_Anamorphic_Vector, 640, 360, 576, FieldEvenFirst, Box5To8, Set5, 832000) \
    K(Field, Downconvert_640x360_2vuy_to_PAL_Letterbox_Vector, 640, 360, 432, FieldEvenFirst, Box5To6, Set5, 624640) \
    K(Field, Downconvert_960x720_2vuy_to_PAL_Anamorphic_Vector, 960, 720, 576, FieldEvenFirst, Box5To4, Set5, 833280) \
    K(Field, Downconvert_960x720_2vuy_to_PAL_Letterbox_Vector, 960, 720, 432, FieldEvenFirst, Box5To3, Set5, 625920)
// clang-format on

// Pixel-format conversion of rows: K(form, name, converter), the converter being one of
// FormatConversion.h (source, operation and destination of each row).
// clang-format off
#define QMH_FORMAT_CONVERSION_KERNELS(K)                                          \
    K(Row,   Format_Conversion_v210_to_2vuy_Vector,         V210ToYuv8)           \
    K(Row,   Format_Conversion_v210_709_to_2vuy_601_Vector, V210Bt709ToYuv8Bt601) \
    K(Row,   Format_Conversion_ARGB_to_SD_2vuy_Vector,      ArgbToSd2vuy)         \
    K(Row,   Format_Conversion_ARGB_to_HD_2vuy_Vector,      ArgbToHd2vuy)         \
    K(Row,   Format_Conversion_BGRA_to_SD_2vuy_Vector,      BgraToSd2vuy)         \
    K(Row,   Format_Conversion_BGRA_to_HD_2vuy_Vector,      BgraToHd2vuy)         \
    K(Row,   Format_Conversion_ARGB_to_SD_YUVA_Vector,      ArgbToSdYuva)         \
    K(Row,   Format_Conversion_BGRA_to_SD_YUVA_Vector,      BgraToSdYuva)         \
    K(Row,   Format_Conversion_r210_to_SD_2vuy_Vector,      R210ToSd2vuy)         \
    K(Row,   Format_Conversion_r210_to_HD_2vuy_Vector,      R210ToHd2vuy)         \
    K(Row,   Format_Conversion_r210_to_BGRA_Vector,         R210ToBgra)           \
    K(Row,   Format_Conversion_R10B_to_BGRA_Vector,         R10BToBgra)           \
    K(Row,   Format_Conversion_R10L_to_BGRA_Vector,         R10LToBgra)           \
    K(Row,   Format_Conversion_R10b_to_BGRA_Vector,         R10bToBgra)           \
    K(Row,   Format_Conversion_R10l_to_BGRA_Vector,         R10lToBgra)           \
    K(Row,   Format_Conversion_R10B_to_r210_Vector,         R10BToR210)           \
    K(Row,   Format_Conversion_R10L_to_r210_Vector,         R10LToR210)           \
    K(Row,   Format_Conversion_R10b_to_r210_Vector,         R10bToR210)           \
    K(Row,   Format_Conversion_R10l_to_r210_Vector,         R10lToR210)           \
    K(Row,   Remove_SOF_Tokens_From_RGB_Vector,             SofTokens)            \
    K(Gamma, GammaCorrectARGB,                              GammaArgb)            \
    K(Gamma, GammaCorrectBGRA,                              GammaBgra)
// clang-format on

// Two-tap linear stretching: the cross-converters to the fields of 1080i and the horizontal
// row upsamplers. K(form, name, description, destination bytes; 0 where they follow from the
// arguments).
// Horizontal_Upsample_v210_3_to_4_Vector reads pixel W, the pixel after the row: call it only
// where that pixel exists (the centre cut, or a source row holding one more pixel group).
// The two 'BGRA' to '2vuy' upsamplers use the destination as scratch: it holds H + 1 rows.
// clang-format off
#define QMH_TWO_TAP_KERNELS(K)                                                                   \
    K(Field,    Crossconvert_1280x720_2vuy_to_1080i_Vector,      kCross1280_2vuy,      4147200) \
    K(Field,    Crossconvert_960x720_2vuy_to_1080i_Vector,       kCross960_2vuy,       4147200) \
    K(Field,    Crossconvert_640x360_2vuy_to_1080i_Vector,       kCross640_2vuy,       4147200) \
    K(Field,    Crossconvert_480x360_2vuy_to_1080i_Vector,       kCross480_2vuy,       4147200) \
    K(Field,    Crossconvert_1280x720_v210_to_1080i_Vector,      kCross1280_v210,      5529600) \
    K(Field,    Crossconvert_1280x720_v210_to_1080i_2vuy_Vector, kCross1280_v210_2vuy, 4147200) \
    K(Field,    Crossconvert_1280x720_RGB32_to_1080i_Vector,     kCross1280_RGB32,     8294400) \
    K(Upsample, Horizontal_Upsample_2vuy_1_to_2_Vector,          kStretch2vuy_1_2,     0)       \
    K(Upsample, Horizontal_Upsample_2vuy_1_to_3_Vector,          kStretch2vuy_1_3,     0)       \
    K(Upsample, Horizontal_Upsample_2vuy_2_to_3_Vector,          kStretch2vuy_2_3,     0)       \
    K(Upsample, Horizontal_Upsample_2vuy_3_to_4_Vector,          kStretch2vuy_3_4,     0)       \
    K(Upsample, Horizontal_Upsample_2vuy_3_to_8_Vector,          kStretch2vuy_3_8,     0)       \
    K(Upsample, Horizontal_Upsample_v210_1_to_2_Vector,          kStretchV210_1_2,     0)       \
    K(Upsample, Horizontal_Upsample_v210_3_to_4_Vector,          kStretchV210_3_4,     0)       \
    K(Upsample, Horizontal_Upsample_RGB32_2_to_3_Vector,         kStretchRGB32_2_3,    0)       \
    K(Upsample, Horizontal_Upsample_RGB32_3_to_4_Vector,         kStretchRGB32_3_4,    0)       \
    K(Upsample, Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector,    kStretchBgraTo2vuy_2_3,   0)   \
    K(Upsample, Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector, kStretchBgraToHd2vuy_3_4, 0)
// clang-format on
