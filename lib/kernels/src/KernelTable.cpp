#include "kernels/KernelTable.h"

#include <vector>

namespace qmh::kernels {

// The families defined so far, each listing its kernels.
std::span<const KernelEntry> Downconvert1920x1080Kernels();
std::span<const KernelEntry> TwoTapKernels();
std::span<const KernelEntry> Downconvert1280x720Kernels();
std::span<const KernelEntry> FormatConversionKernels();
std::span<const KernelEntry> IntegerDownconvertKernels();

namespace {

constexpr std::span<const KernelEntry> (*kFamilies[])() = {
    Downconvert1920x1080Kernels, TwoTapKernels, Downconvert1280x720Kernels, FormatConversionKernels,
    IntegerDownconvertKernels,
};

// The kernels still to come, as their documentation states them. When a kernel is defined,
// its description yields its row and the row here is left out of the catalogue (and may be
// deleted; until then the catalogue test checks the description against it).
// clang-format off
constexpr KernelInfo kPlanned[] = {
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
};
// clang-format on

}  // namespace

std::span<const KernelInfo> PlannedRows() {
    return kPlanned;
}

std::span<const KernelEntry> Registry() {
    static const std::vector<KernelEntry> all = [] {
        std::vector<KernelEntry> v;
        for (auto family : kFamilies) {
            const auto kernels = family();
            v.insert(v.end(), kernels.begin(), kernels.end());
        }
        return v;
    }();
    return all;
}

const KernelEntry* FindEntry(std::string_view name) {
    for (const KernelEntry& e : Registry()) {
        if (e.info.name == name) {
            return &e;
        }
    }
    return nullptr;
}

std::span<const KernelInfo> Catalogue() {
    static const std::vector<KernelInfo> all = [] {
        std::vector<KernelInfo> v;
        for (const KernelEntry& e : Registry()) {
            v.push_back(e.info);
        }
        for (KernelInfo k : kPlanned) {
            if (FindEntry(k.name) == nullptr) {
                k.planned = true;
                v.push_back(k);
            }
        }
        return v;
    }();
    return all;
}

const KernelInfo* FindKernel(std::string_view name) {
    for (const KernelInfo& k : Catalogue()) {
        if (k.name == name) {
            return &k;
        }
    }
    return nullptr;
}

}  // namespace qmh::kernels
