// The built-in string tables of the utility (language 0).
#include <cstddef>

#include "converter/PlatformAbstraction.h"

namespace {

// clang-format off
constexpr StringTableEntry stringsErrs_Eng[] = {
    {0, "An Error Occurred"},
    {1, "Vantrelwood Utility cannot be run at this time. Please ensure it is properly installed."},
    {2, "The connected Vantrelwood cannot be initialized. Please turn your Vantrelwood off and then back on."},
    {3, "Vantrelwood In Capture Card Mode"},
    {4, "The connected Vantrelwood is in capture card mode."},
    {5, "Please connect a USB cable to Vantrelwood"},
    {6, "This software update requires a USB connection between your computer and the Vantrelwood.\n\nPlease connect the USB cable now and select 'Update'."},
    {7, "Firmware Update Required"},
    {8, "This Vantrelwood must have its firmware updated before Vantrelwood Utility can be used. Do you wish to update the firmware now?"},
    {9, "This Vantrelwood cannot be updated at this time. Please ensure the software is properly installed."},
    {10, "This Vantrelwood cannot be updated at this time. Please turn your Vantrelwood off and then back on."},
    {11, "This Vantrelwood cannot be updated at this time. Please shutdown your computer and then turn your Vantrelwood off and then back on."},
    {12, "Firmware Update Successful"},
    {13, "Update Complete, Please Power Cycle"},
    {14, "Firmware Update Successful"},
    {15, "Your Vantrelwood has been successfully updated. Please turn your Vantrelwood off and then back on."},
    {16, "Your Vantrelwood has been updated. IMPORTANT: Now shutdown your computer, turn Vantrelwood off then back on, before starting your computer."},
    {17, "Your Vantrelwood has been updated and can now be used as a stand-alone converter."},
    {18, "This Vantrelwood Zavi is configured as a capture card. Do you wish to reconfigure it as a stand-alone converter?"},
    {19, "Create New Profile"},
    {20, "Save a new profile using the current Vantrelwood settings. Only settings for current Vantrelwood model will be visible in the profile menu."},
    {21, "Profile Exists"},
    {22, "A profile of this name already exists, please use a different profile name."},
    {23, "Profile Load Failed"},
    {24, "The profile was not fully applied, it may have been created for an older version of Vantrelwood Utility. Your settings may not match those of the profile."},
    {25, "Rename Profile"},
    {26, "Renaming a profile does not change its settings."},
    {27, "Rename Device"},
    {28, "Save a new custom name for your Vantrelwood for easy identification.  You can use up to %u unicode characters in a custom name"},
    {29, "This Vantrelwood cannot be renamed at this time."},
    {30, "Vantrelwood Preferences cannot be changed at this time."},
    {31, "Invalid Name"},
    {32, "The name entered is too short, please enter at least one character."},
    {33, "The name entered is longer than %u characters, please choose a shorter name."},
    {34, "Video Levels cannot be configured at this time."},
    {35, "Audio gain cannot be configured at this time."},
    {36, "DVI settings cannot be changed at this time."},
    {37, "File Write Error"},
    {38, "The file cannot be written. Ensure you have appropriate permissions or choose another filename."},
    {39, "The selected file was not in the expected format.  The lookup table could not be read."},
    {40, "The analog input source cannot be changed at this time."},
    {41, "The SDI colorspace cannot be changed at this time."},
    {42, "The analog output source cannot be changed at this time."},
    {43, "The SDI output source cannot be changed at this time."},
    {44, "The DVI output source cannot be changed at this time."},
    {45, "The audio output channel cannot be changed at this time."},
    {46, "Replace Existing Source?"},
    {47, "Another audio input is being embedded into this SDI channel. Do you want to embed this input instead?"},
};
// The id counts channel pairs from zero: id n names channels 2n+1 and 2n+2, so id 5 is channels 11
// and 12.
constexpr StringTableEntry stringsSdiAudioChannels_Eng[] = {
    {0, "SDI Channel 1 & 2"},
    {1, "SDI Channel 3 & 4"},
    {2, "SDI Channel 5 & 6"},
    {3, "SDI Channel 7 & 8"},
    {4, "SDI Channel 9 & 10"},
    {5, "SDI Channel 11 & 12"},
    {6, "SDI Channel 13 & 14"},
    {7, "SDI Channel 15 & 16"},
};
// The ids follow no pattern by input: SDI sources are 0, 1 and 5 to 7, analog ones 3 and 4, and
// the text of 2 names no input. An id here can't be computed from an input and a format.
constexpr StringTableEntry stringsAnalogVideoSrcs_Eng[] = {
    {0, "SDI In to YUV Analog Out"},
    {1, "SDI In to RGB Analog Out"},
    {2, "Downconverted HD-SDI YUV"},
    {3, "Analog In to YUV Analog Out"},
    {4, "Analog In to RGB Analog Out"},
    {5, "SDI In to Component Out"},
    {6, "SDI In to Analog Out Down Convert"},
    {7, "SDI In to S-Video Out"},
};
// Ids run in groups of three by input: analog from 0, SDI from 3, HDMI from 9. Within those groups
// the order is 4:2:2, 4:4:4 RGB, 4:4:4 YUV, so HDMI as RGB is 9 + 1 = 10. Ids 6 to 8 break the
// pattern: they are the SD aspect choices for SDI input, all 4:2:2.
constexpr StringTableEntry stringsSdiVideoSrcs_Eng[] = {
    {0, "Analog In to SDI 4:2:2 Out"},
    {1, "Analog In to SDI 4:4:4 RGB Out"},
    {2, "Analog In to SDI 4:4:4 YUV Out"},
    {3, "SDI In to SDI 4:2:2 Out"},
    {4, "SDI In to SDI 4:4:4 RGB Out"},
    {5, "SDI In to SDI 4:4:4 YUV Out"},
    {6, "SDI In to SDI 4:2:2 SD Anamorphic 16:9"},
    {7, "SDI In to SDI 4:2:2 SD Letterbox 16:9"},
    {8, "SDI In to SDI 4:2:2 SD Center Cut 4:3"},
    {9, "HDMI In to SDI 4:2:2 Out"},
    {10, "HDMI In to SDI 4:4:4 RGB Out"},
    {11, "HDMI In to SDI 4:4:4 YUV Out"},
};
// Same order as inside the input groups of the SDI source table, so an id here equals the offset
// within such a group.
constexpr StringTableEntry stringsSdiDuallinkColourspaces_Eng[] = {
    {0, "4:2:2"},
    {1, "4:4:4 RGB"},
    {2, "4:4:4 YUV"},
};
constexpr StringTableEntry stringsAnalogInputTypes_Eng[] = {
    {0, "Use Analog Component Inputs"},
    {1, "Use Analog NTSC/PAL Input"},
    {2, "Use S-Video Input"},
};
constexpr StringTableEntry stringsDviVideoSrcs_Eng[] = {
    {0, "DVI from Analog Input"},
    {1, "DVI from SDI Input"},
};
constexpr StringTableEntry stringsDviForcedPulldowns_Eng[] = {
    {0, "Force 2:1 Interlaced or 3:1 Progressive Display"},
    {1, "Force 3:1 Interlaced or 2:1 Progressive Display"},
    {2, "Force 5:2 Interlaced or 1:1 Progressive Display"},
    {3, "Force 3:2 Progressive Display"},
    {4, "Force 5:2 Progressive Display"},
};
// After the center, the corners run clockwise from the top left.
constexpr StringTableEntry stringsDviOutputPositions_Eng[] = {
    {0, "Center"},
    {1, "Top Left"},
    {2, "Top Right"},
    {3, "Bottom Right"},
    {4, "Bottom Left"},
};
// A single entry is still an array, so table() deduces a count of 1 and a lookup of any other id
// gives null.
constexpr StringTableEntry stringsFirmwareSubtypes_Eng[] = {
    {0, "Bi-Directional Converter"},
};
// clang-format on

template <size_t N>
constexpr StringTable table(uint64_t id, const StringTableEntry (&entries)[N]) {
    // The count comes from the array's type, so adding or removing a row can't leave it out of
    // step. Only a pointer to the entries is stored, so the array must outlive the table; those
    // passed here are at namespace scope and last as long as the program.
    return {id, N, entries};
}

// The first argument is the id that getString compares with its table argument. Changing one
// changes what callers must pass, whatever the table's place in the index.
constexpr StringTable strTableMsgs_Eng = table(0, stringsErrs_Eng);
constexpr StringTable strTableSdiAudioChannels_Eng = table(1, stringsSdiAudioChannels_Eng);
constexpr StringTable strTableAnalogVideoSrcs_Eng = table(2, stringsAnalogVideoSrcs_Eng);
constexpr StringTable strTableSdiVideoSrcs_Eng = table(3, stringsSdiVideoSrcs_Eng);
constexpr StringTable strTableSdiDuallinkColourspaces_Eng =
    table(4, stringsSdiDuallinkColourspaces_Eng);
constexpr StringTable strTableAnalogInputTypes_Eng = table(5, stringsAnalogInputTypes_Eng);
constexpr StringTable strTableDviVideoSrcs_Eng = table(6, stringsDviVideoSrcs_Eng);
constexpr StringTable strTableDviForcedPulldowns_Eng = table(7, stringsDviForcedPulldowns_Eng);
constexpr StringTable strTableDviOutputPositions_Eng = table(8, stringsDviOutputPositions_Eng);
constexpr StringTable strTableFirmwareSubtypes_Eng = table(9, stringsFirmwareSubtypes_Eng);

}  // namespace

// A const at namespace scope is local to its file by default; extern, here and in the header, lets
// other files link to the index. The tables themselves stay local and are reached through these
// pointers. The array has kStringTableCount places: a table too many does not compile, and one too
// few leaves a null pointer at the end, which getString skips.
extern const StringTableIndex strTableIndex_Eng = {
    0,
    {&strTableMsgs_Eng, &strTableSdiAudioChannels_Eng, &strTableAnalogVideoSrcs_Eng,
     &strTableSdiVideoSrcs_Eng, &strTableSdiDuallinkColourspaces_Eng, &strTableAnalogInputTypes_Eng,
     &strTableDviVideoSrcs_Eng, &strTableDviForcedPulldowns_Eng, &strTableDviOutputPositions_Eng,
     &strTableFirmwareSubtypes_Eng},
};

// Two linear searches, first for the table and then for the string, both by stored id and not by
// position. For example, table 4, string 1, language 0 gives "4:4:4 RGB". The tables are constant
// and nothing is written, so calls from several threads don't disturb each other.
const char* PlatformAbstraction::getString(uint64_t table, uint64_t string, uint64_t language) {
    const StringTableIndex& index = strTableIndex_Eng;
    // Language 0 is the sole one that passes, and it must also be the language the index declares.
    if (language != 0 || language != index.language) {
        return nullptr;
    }
    for (const StringTable* t : index.tables) {
        // A null slot is passed over before its id is read, so the order of these two tests
        // matters.
        if (t == nullptr || t->tableID != table) {
            continue;
        }
        for (uint64_t i = 0; i < t->count; ++i) {
            // An entry with a null text counts as not found and the search goes on. If an id
            // appeared twice, the first entry with a text would win.
            if (t->entries[i].stringID == string && t->entries[i].text != nullptr) {
                // The pointer is to a string literal: it stays valid for the whole run and must
                // not be freed or written to. The text is returned as stored, so messages 28 and
                // 33 of table 0 still contain %u for the caller to fill in.
                return t->entries[i].text;
            }
        }
    }
    // Reached for an unknown table as well as for an unknown string in a known one, such as string
    // 3 of table 5, whose ids end at 2. Callers can't tell the two apart and must check for null
    // before using the text.
    return nullptr;
}
