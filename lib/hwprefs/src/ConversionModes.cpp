/*
 * Decides which output conversion modes a card can offer and maps modes to and from their texts,
 * all from one table. A query finds its row by number or text; the support test then checks the
 * row's bit masks against the card's words, and a software mode is also refused when its hardware
 * twin passes the same test. The default mode comes from running that test over a short preference
 * list.
 */
#include <array>

#include "hwprefs/VideoOutputConversionMode.h"

namespace {

constexpr VideoOutputConversionMode kNoTwin = 0;

// Every mode with its text and the card bits it needs or excludes.
struct ModeRule {
    VideoOutputConversionMode mode;
    const char* text;
    // All of these bits must be set, not just one: 0x18000 asks for both 0x10000 and 0x8000.
    uint32_t flags1Needs;
    uint32_t flags1Excludes;
    uint32_t flags2Excludes;
    uint32_t ports1Excludes;
    VideoOutputConversionMode hardwareTwin;
};

// Row 0 must stay "Off", because the number-to-text lookup falls back to it by position.
constexpr std::array<ModeRule, 16> kModes = {{
    {0, "Off", 0x8000, 0x40000, 0, 0, kNoTwin},
    {1, "Letterbox 16:9", 0, 0, 0, 0, 1001},
    {2, "Anamorphic", 0, 0, 0, 0, 1002},
    {3, "720pto1080iCrossConversion", 0x8000, 0x40000, 0, 0, 1005},
    {4, "SDAnamorphicTo43CenterCut", 0x8000, 0x40000, 0, 0, kNoTwin},
    {1001, "Hardware Letterbox 16:9", 0x18000, 0, 0, 0, kNoTwin},
    {1002, "Hardware Anamorphic", 0x18000, 0, 0, 0, kNoTwin},
    {1003, "Hardware Center Cut", 0x38000, 0, 0, 0, kNoTwin},
    {1004, "Hardware Down Conversion 2K", 0x2098000, 0, 0, 0x400, kNoTwin},
    {1005, "Hardware Cross Conversion to 720p 1080p", 0xB8000, 0, 0, 0, kNoTwin},
    {1006, "Hardware Up Conversion Anamorphic 720p", 0xB8000, 0, 0, 0, kNoTwin},
    {1007, "Hardware Up Conversion Anamorphic 1080i", 0xB8000, 0, 0, 0, kNoTwin},
    {1008, "Hardware Up Conversion Anamorphic 14:9 to 720p", 0xB8000, 0, 0x1, 0, kNoTwin},
    {1009, "Hardware Up Conversion Anamorphic 14:9 to 1080i", 0xB8000, 0, 0x1, 0, kNoTwin},
    {1010, "Hardware Up Conversion Pillarbox 720p", 0xB8000, 0, 0, 0, kNoTwin},
    {1011, "Hardware Up Conversion Pillarbox 1080i", 0xB8000, 0, 0, 0, kNoTwin},
}};

// The order is the preference. With flags1 0x8000 the result is 0; 0x58000 rules out 0 through bit
// 0x40000 and gives 1001; 0x40000 alone gives 1.
constexpr VideoOutputConversionMode kDefaultModes[] = {0, 1001, 1};

const ModeRule* findMode(VideoOutputConversionMode mode) {
    for (const ModeRule& r : kModes) {
        if (r.mode == mode)
            return &r;
    }
    return nullptr;
}

}  // namespace

bool VideoOutputConversionModeSupportedByFlags(VideoOutputConversionMode mode, uint32_t flags1,
                                               uint32_t flags2, uint32_t ports1, uint32_t) {
    const ModeRule* rule = findMode(mode);
    if (rule == nullptr)
        return false;
    if ((ports1 & rule->ports1Excludes) != 0)
        return false;
    if ((flags1 & rule->flags1Needs) != rule->flags1Needs)
        return false;
    if ((flags1 & rule->flags1Excludes) != 0 || (flags2 & rule->flags2Excludes) != 0) {
        return false;
    }
    // Hardware modes end here, so the twin test below recurses only once. With flags1 0x18000,
    // mode 1 is refused because 1001 passes; with 0x8000, 1001 fails and mode 1 is offered.
    if (mode > 999 || rule->hardwareTwin == kNoTwin)
        return true;
    // A software mode gives way to its hardware twin.
    return !VideoOutputConversionModeSupportedByFlags(rule->hardwareTwin, flags1, flags2, 0, 0);
}

VideoOutputConversionMode DefaultVideoOutputConversionModeForFlags(uint32_t flags1,
                                                                   uint32_t flags2) {
    for (VideoOutputConversionMode mode : kDefaultModes) {
        if (VideoOutputConversionModeSupportedByFlags(mode, flags1, flags2, 0, 0))
            return mode;
    }
    return 0;
}

bool IsVideoOutputDownConversionMode(VideoOutputConversionMode mode) {
    return mode == 1 || mode == 2 || (mode >= 1001 && mode <= 1004);
}

const char* VideoOutputConversionModeToString(VideoOutputConversionMode mode) {
    const ModeRule* rule = findMode(mode);
    return rule != nullptr ? rule->text : kModes[0].text;
}

VideoOutputConversionMode StringToVideoOutputConversionMode(std::string_view text) {
    for (const ModeRule& r : kModes) {
        if (text == r.text)
            return r.mode;
    }
    return 0;
}
