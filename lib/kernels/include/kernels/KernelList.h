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
#define QMH_ALL_KERNELS(K) QMH_DOWNCONVERT_1920x1080_KERNELS(K) QMH_TWO_TAP_KERNELS(K)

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

// Two-tap linear stretching: the cross-converters to the fields of 1080i and the horizontal
// row upsamplers. K(form, name, description, destination bytes; 0 where they follow from the
// arguments).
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
    K(Upsample, Horizontal_Upsample_RGB32_3_to_4_Vector,         kStretchRGB32_3_4,    0)
// clang-format on
