/*
 * Joins the kernels of the separate families into one registry, and lists them together with the
 * kernels that are so far only described. registry() calls each family function once and copies
 * its entries; catalogue() takes the description of each of those and then adds the rows of
 * kPlanned whose names the registry lacks. findEntry() searches the first table and findKernel()
 * the second, both by exact name. Each table is built on first use and not changed afterwards, so
 * the spans and pointers handed out stay valid until static objects are destroyed. The dependence
 * runs one way, from the catalogue to the registry, and has to stay so because each is filled
 * inside its own static initialiser.
 */
#include "kernels/KernelTable.h"

#include <vector>

namespace qmh::kernels {

// The families defined so far, each listing its kernels.
std::span<const KernelEntry> downconvert1920x1080Kernels();
// Families are reached through functions rather than global arrays, so a family that keeps its
// entries in a function-local static, as the integer parts do, has them ready whenever it is
// asked, whatever the order in which source files are initialised.
std::span<const KernelEntry> twoTapKernels();
std::span<const KernelEntry> downconvert1280x720Kernels();
std::span<const KernelEntry> formatConversionKernels();
// This function is in qmh::kernels, whereas QMH_INTEGER_DOWNCONVERT_PART defines its part
// functions in qmh::kernels::integer. A part therefore cannot serve as this definition merely by
// having the same name.
std::span<const KernelEntry> integerDownconvertKernels();

namespace {

// The order here is the order of the registry and of the first section of the catalogue. A new
// family needs a declaration above and a pointer here; without the pointer its exported functions
// can still be linked and called, but findEntry() does not know them, and any rows they have in
// kPlanned go on being listed as planned.
constexpr std::span<const KernelEntry> (*kFamilies[])() = {
    downconvert1920x1080Kernels, twoTapKernels, downconvert1280x720Kernels, formatConversionKernels,
    integerDownconvertKernels,
};

// The kernels still to come, as their documentation states them. When a kernel is defined,
// its description yields its row and the row here is left out of the catalogue (and may be
// deleted; until then the catalogue test checks the description against it).
// clang-format off
constexpr KernelInfo kPlanned[] = {
    {"Downconvert_1440x1080_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV,
     1440, 1080, qmhFormat8BitYUV, 720, 486, 704160, LineRule::kPicture},
    {"Downconvert_1440x1080_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV,
     1440, 1080, qmhFormat8BitYUV, 720, 360, 522720, LineRule::kPicture},
    {"Downconvert_1440x1080_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV,
     1440, 1080, qmhFormat8BitYUV, 720, 576, 833760, LineRule::kPicture},
    {"Downconvert_1440x1080_2vuy_to_PAL_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV,
     1440, 1080, qmhFormat8BitYUV, 720, 432, 626400, LineRule::kPicture},
    {"Downconvert_1280x1080_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV,
     1280, 1080, qmhFormat8BitYUV, 720, 486, 703520, LineRule::kPicture},
    {"Downconvert_1280x1080_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV,
     1280, 1080, qmhFormat8BitYUV, 720, 360, 522080, LineRule::kPicture},
    {"Downconvert_1280x1080_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV,
     1280, 1080, qmhFormat8BitYUV, 720, 576, 833120, LineRule::kPicture},
    {"Downconvert_1280x1080_2vuy_to_PAL_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV,
     1280, 1080, qmhFormat8BitYUV, 720, 432, 625760, LineRule::kPicture},
    {"Downconvert_960x540_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 960,
     540, qmhFormat8BitYUV, 720, 486, 702240, LineRule::kPicture},
    {"Downconvert_960x540_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 960,
     540, qmhFormat8BitYUV, 720, 360, 520800, LineRule::kPicture},
    {"Downconvert_960x540_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 960,
     540, qmhFormat8BitYUV, 720, 576, 831840, LineRule::kPicture},
    {"Downconvert_960x540_2vuy_to_PAL_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 960,
     540, qmhFormat8BitYUV, 720, 432, 624480, LineRule::kPicture},
    {"Downconvert_720x540_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 720,
     540, qmhFormat8BitYUV, 720, 486, 701280, LineRule::kPicture},
    {"Downconvert_720x540_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 720,
     540, qmhFormat8BitYUV, 720, 360, 519840, LineRule::kPicture},
    {"Downconvert_720x540_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 720,
     540, qmhFormat8BitYUV, 720, 576, 830880, LineRule::kPicture},
    {"Downconvert_720x540_2vuy_to_PAL_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 720,
     540, qmhFormat8BitYUV, 720, 432, 623520, LineRule::kPicture},
    {"Downconvert_640x540_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 640,
     540, qmhFormat8BitYUV, 720, 486, 700960, LineRule::kPicture},
    {"Downconvert_640x540_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 640,
     540, qmhFormat8BitYUV, 720, 360, 519520, LineRule::kPicture},
    {"Downconvert_640x540_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 640,
     540, qmhFormat8BitYUV, 720, 576, 830560, LineRule::kPicture},
    {"Downconvert_640x540_2vuy_to_PAL_Letterbox_Vector", KernelForm::kFrame, qmhFormat8BitYUV, 640,
     540, qmhFormat8BitYUV, 720, 432, 623200, LineRule::kPicture},
    {"Downconvert_1280x720_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitYUV,
     1280, 720, qmhFormat8BitYUV, 720, 486, 716480, LineRule::kFieldOddLinesFirst},
    {"Downconvert_1280x720_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kField, qmhFormat8BitYUV,
     1280, 720, qmhFormat8BitYUV, 720, 360, 535040, LineRule::kFieldOddLinesFirst},
    {"Downconvert_1280x720_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitYUV,
     1280, 720, qmhFormat8BitYUV, 720, 576, 844640, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector", KernelForm::kField, qmhFormat8BitYUV, 1280,
     720, qmhFormat8BitYUV, 720, 432, 637280, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_1280x720_v210_to_NTSC_Anamorphic_Vector", KernelForm::kField, qmhFormat10BitYUV,
     1280, 720, qmhFormat10BitYUV, 720, 486, 949760, LineRule::kFieldOddLinesFirst},
    {"Downconvert_1280x720_v210_to_NTSC_Letterbox_Vector", KernelForm::kField, qmhFormat10BitYUV,
     1280, 720, qmhFormat10BitYUV, 720, 360, 707840, LineRule::kFieldOddLinesFirst},
    {"Downconvert_1280x720_v210_to_PAL_Anamorphic_Vector", KernelForm::kField, qmhFormat10BitYUV,
     1280, 720, qmhFormat10BitYUV, 720, 576, 1120640, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_1280x720_v210_to_PAL_Letterbox_Vector", KernelForm::kField, qmhFormat10BitYUV,
     1280, 720, qmhFormat10BitYUV, 720, 432, 844160, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_1280x720_RGB32_to_NTSC_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitARGB,
     1280, 720, qmhFormat8BitARGB, 720, 486, 1432960, LineRule::kFieldOddLinesFirst},
    {"Downconvert_1280x720_RGB32_to_NTSC_Letterbox_Vector", KernelForm::kField, qmhFormat8BitARGB,
     1280, 720, qmhFormat8BitARGB, 720, 360, 1070080, LineRule::kFieldOddLinesFirst},
    {"Downconvert_1280x720_RGB32_to_PAL_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitARGB,
     1280, 720, qmhFormat8BitARGB, 720, 576, 1689280, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_1280x720_RGB32_to_PAL_Letterbox_Vector", KernelForm::kField, qmhFormat8BitARGB,
     1280, 720, qmhFormat8BitARGB, 720, 432, 1274560, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_960x720_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitYUV, 960,
     720, qmhFormat8BitYUV, 720, 486, 703680, LineRule::kFieldOddLinesFirst},
    {"Downconvert_960x720_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kField, qmhFormat8BitYUV, 960,
     720, qmhFormat8BitYUV, 720, 360, 522240, LineRule::kFieldOddLinesFirst},
    {"Downconvert_960x720_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitYUV, 960,
     720, qmhFormat8BitYUV, 720, 576, 833280, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_960x720_2vuy_to_PAL_Letterbox_Vector", KernelForm::kField, qmhFormat8BitYUV, 960,
     720, qmhFormat8BitYUV, 720, 432, 625920, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_640x360_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitYUV, 640,
     360, qmhFormat8BitYUV, 720, 486, 702400, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_640x360_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kField, qmhFormat8BitYUV, 640,
     360, qmhFormat8BitYUV, 720, 360, 520960, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_640x360_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitYUV, 640,
     360, qmhFormat8BitYUV, 720, 576, 832000, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_640x360_2vuy_to_PAL_Letterbox_Vector", KernelForm::kField, qmhFormat8BitYUV, 640,
     360, qmhFormat8BitYUV, 720, 432, 624640, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_480x360_2vuy_to_NTSC_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitYUV, 480,
     360, qmhFormat8BitYUV, 720, 486, 701760, LineRule::kFieldOddLinesFirst},
    {"Downconvert_480x360_2vuy_to_NTSC_Letterbox_Vector", KernelForm::kField, qmhFormat8BitYUV, 480,
     360, qmhFormat8BitYUV, 720, 360, 520320, LineRule::kFieldOddLinesFirst},
    {"Downconvert_480x360_2vuy_to_PAL_Anamorphic_Vector", KernelForm::kField, qmhFormat8BitYUV, 480,
     360, qmhFormat8BitYUV, 720, 576, 831360, LineRule::kFieldEvenLinesFirst},
    {"Downconvert_480x360_2vuy_to_PAL_Letterbox_Vector", KernelForm::kField, qmhFormat8BitYUV, 480,
     360, qmhFormat8BitYUV, 720, 432, 624000, LineRule::kFieldEvenLinesFirst},
    {"Crossconvert_1280x720_2vuy_to_1080i_Vector", KernelForm::kField, qmhFormat8BitYUV, 1280, 720,
     qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::kFirstLine},
    {"Crossconvert_960x720_2vuy_to_1080i_Vector", KernelForm::kField, qmhFormat8BitYUV, 960, 720,
     qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::kFirstLine},
    {"Crossconvert_640x360_2vuy_to_1080i_Vector", KernelForm::kField, qmhFormat8BitYUV, 640, 360,
     qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::kFirstLine},
    {"Crossconvert_480x360_2vuy_to_1080i_Vector", KernelForm::kField, qmhFormat8BitYUV, 480, 360,
     qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::kFirstLine},
    {"Crossconvert_1280x720_v210_to_1080i_Vector", KernelForm::kField, qmhFormat10BitYUV, 1280, 720,
     qmhFormat10BitYUV, 1920, 1080, 5529600, LineRule::kFirstLine},
    {"Crossconvert_1280x720_v210_to_1080i_2vuy_Vector", KernelForm::kField, qmhFormat10BitYUV, 1280,
     720, qmhFormat8BitYUV, 1920, 1080, 4147200, LineRule::kFirstLine},
    {"Crossconvert_1280x720_RGB32_to_1080i_Vector", KernelForm::kField, qmhFormat8BitARGB, 1280, 720,
     qmhFormat8BitARGB, 1920, 1080, 8294400, LineRule::kFirstLine},
    {"Horizontal_Upsample_2vuy_1_to_2_Vector", KernelForm::kUpsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_2vuy_1_to_3_Vector", KernelForm::kUpsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_2vuy_2_to_3_Vector", KernelForm::kUpsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_2vuy_3_to_4_Vector", KernelForm::kUpsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_2vuy_3_to_8_Vector", KernelForm::kUpsample, qmhFormat8BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_v210_1_to_2_Vector", KernelForm::kUpsample, qmhFormat10BitYUV, 0, 0,
     qmhFormat10BitYUV, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_v210_3_to_4_Vector", KernelForm::kUpsample, qmhFormat10BitYUV, 0, 0,
     qmhFormat10BitYUV, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_RGB32_2_to_3_Vector", KernelForm::kUpsample, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitARGB, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_RGB32_3_to_4_Vector", KernelForm::kUpsample, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitARGB, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector", KernelForm::kUpsample, qmhFormat8BitBGRA, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector", KernelForm::kUpsample, qmhFormat8BitBGRA,
     0, 0, qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_v210_to_2vuy_Vector", KernelForm::kRow, qmhFormat10BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_v210_709_to_2vuy_601_Vector", KernelForm::kRow, qmhFormat10BitYUV, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_ARGB_to_SD_2vuy_Vector", KernelForm::kRow, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_ARGB_to_HD_2vuy_Vector", KernelForm::kRow, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_BGRA_to_SD_2vuy_Vector", KernelForm::kRow, qmhFormat8BitBGRA, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_BGRA_to_HD_2vuy_Vector", KernelForm::kRow, qmhFormat8BitBGRA, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_ARGB_to_SD_YUVA_Vector", KernelForm::kRow, qmhFormat8BitARGB, 0, 0,
     qmhFormat10BitYUVA, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_BGRA_to_SD_YUVA_Vector", KernelForm::kRow, qmhFormat8BitBGRA, 0, 0,
     qmhFormat10BitYUVA, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_r210_to_SD_2vuy_Vector", KernelForm::kRow, qmhFormat10BitRGB, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_r210_to_HD_2vuy_Vector", KernelForm::kRow, qmhFormat10BitRGB, 0, 0,
     qmhFormat8BitYUV, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_r210_to_BGRA_Vector", KernelForm::kRow, qmhFormat10BitRGB, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_R10B_to_BGRA_Vector", KernelForm::kRow, qmhFormat10BitRGBX_FULL, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_R10L_to_BGRA_Vector", KernelForm::kRow, qmhFormat10BitRGBXLE_FULL, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_R10b_to_BGRA_Vector", KernelForm::kRow, qmhFormat10BitRGBX, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_R10l_to_BGRA_Vector", KernelForm::kRow, qmhFormat10BitRGBXLE, 0, 0,
     qmhFormat8BitBGRA, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_R10B_to_r210_Vector", KernelForm::kRow, qmhFormat10BitRGBX_FULL, 0, 0,
     qmhFormat10BitRGB, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_R10L_to_r210_Vector", KernelForm::kRow, qmhFormat10BitRGBXLE_FULL, 0, 0,
     qmhFormat10BitRGB, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_R10b_to_r210_Vector", KernelForm::kRow, qmhFormat10BitRGBX, 0, 0,
     qmhFormat10BitRGB, 0, 0, 0, LineRule::kRows},
    {"Format_Conversion_R10l_to_r210_Vector", KernelForm::kRow, qmhFormat10BitRGBXLE, 0, 0,
     qmhFormat10BitRGB, 0, 0, 0, LineRule::kRows},
    {"Remove_SOF_Tokens_From_RGB_Vector", KernelForm::kRow, qmhFormat8BitARGB, 0, 0,
     qmhFormat8BitARGB, 0, 0, 0, LineRule::kRows},
    {"GammaCorrectARGB", KernelForm::kGamma, qmhFormat8BitARGB, 0, 0, qmhFormat8BitARGB, 0, 0, 0,
     LineRule::kRows},
    {"GammaCorrectBGRA", KernelForm::kGamma, qmhFormat8BitBGRA, 0, 0, qmhFormat8BitBGRA, 0, 0, 0,
     LineRule::kRows},
};
// clang-format on

}  // namespace

// Returns the whole table, including rows whose kernel has since been registered and which
// catalogue() therefore leaves out, so that a description can be compared with its row. The byte
// count can exceed the picture: 1440x1080 to NTSC anamorphic states 704160, while 720 x 486 pixels
// at 2 bytes take 699840. The 4320 bytes more are what an intermediate row of 4 x 1440 = 5760
// bytes needs beyond the last 1440-byte line when it starts on that line. Upsampling, row and
// gamma kernels have zeros for sizes and bytes.
std::span<const KernelInfo> plannedRows() {
    return kPlanned;
}

// The entries of all families, in the order of kFamilies. The first call builds the table; C++
// makes other threads arriving meanwhile wait for it, so no lock or explicit set-up call is
// needed.
std::span<const KernelEntry> registry() {
    // Constant once built: adding entries later could reallocate the vector and leave the pointers
    // from findEntry() and the spans already returned dangling.
    static const std::vector<KernelEntry> kAll = [] {
        std::vector<KernelEntry> v;
        for (auto family : kFamilies) {
            const auto kernels = family();
            // Entries are copied, so an entry's address here differs from the one in its family's
            // own array. The names are string views, whose characters are not copied and must
            // outlive the table; the integer kernels' names are string literals, which do. An
            // empty family adds nothing, and duplicate names are not filtered out.
            v.insert(v.end(), kernels.begin(), kernels.end());
        }
        return v;
    }();
    // The vector converts to a span over its elements, so calls after the first copy no entries.
    return kAll;
}

// Finds a kernel that has functions to call, by a linear search. The result is null for a name
// that is only planned as well as for an unknown one; findKernel() tells these two apart. The
// search suits a lookup made once and kept, rather than one made for each picture.
const KernelEntry* findEntry(std::string_view name) {
    // Bound by reference because the address is returned: a copy in the loop variable would be
    // gone when the function ends.
    for (const KernelEntry& e : registry()) {
        // The first match wins, so if two families defined the same name, the one earlier in
        // kFamilies would be found.
        if (e.info.name == name) {
            return &e;
        }
    }
    // catalogue() relies on this null to decide that a planned row still has to be listed.
    return nullptr;
}

// The descriptions of all known kernels: the registered ones first, in registry order, then those
// still planned, in the order of kPlanned. It carries no functions; those are reached by passing
// the name to findEntry().
std::span<const KernelInfo> catalogue() {
    // The initialiser may use registry() and findEntry() but not catalogue() or findKernel():
    // these would enter the initialisation of kAll again while it is running, which is undefined
    // behaviour.
    static const std::vector<KernelInfo> kAll = [] {
        std::vector<KernelInfo> v;
        for (const KernelEntry& e : registry()) {
            v.push_back(e.info);
        }
        // Taken by value, since the flag is set on the row below and kPlanned itself is constant.
        for (KernelInfo k : kPlanned) {
            // A registered kernel is described by its own entry, even where the planned row
            // differs from it. If a family defines GammaCorrectARGB, for example, the name is
            // listed once, from the registry; without this test it would be there twice. The
            // comparison is with the registry and not with the rows added so far, so a name
            // repeated within kPlanned would be repeated here.
            if (findEntry(k.name) == nullptr) {
                // Set on the catalogue's copy alone: the rows of kPlanned give no value for it, so
                // plannedRows() does not show this mark.
                k.planned = true;
                v.push_back(k);
            }
        }
        return v;
    }();
    return kAll;
}

// Finds the description of a registered or planned kernel. A result other than null does not mean
// that the kernel can be called: check `planned`, or ask findEntry(). The description is a copy
// held by the catalogue, so its address is not that of the `info` in the registry's entry, and the
// two should be matched by name.
const KernelInfo* findKernel(std::string_view name) {
    for (const KernelInfo& k : catalogue()) {
        // The match is exact and case counts: Format_Conversion_R10B_to_BGRA_Vector and
        // Format_Conversion_R10b_to_BGRA_Vector are two kernels with different source formats, so
        // names must not be folded to one case before the search.
        if (k.name == name) {
            return &k;
        }
    }
    // Reached when the name is neither registered nor planned.
    return nullptr;
}

}  // namespace qmh::kernels
