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
    QMH_FORMAT_CONVERSION_KERNELS(K)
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
