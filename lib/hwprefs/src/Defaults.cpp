/*
 * Fills a record with a card model's default settings, including straight-line lookup tables, and
 * decides from a record plus the card's flags and ports whether 444 output is allowed.
 */
#include <cstring>

#include "hwprefs/HardwarePreferences.h"

namespace {

bool hasAnalogDefaults(uint32_t model) {
    return model == 3 || model == 5 || model == 31 || model == 32;
}

}  // namespace

void ComQuillmarshDesignPellorinPreferences_InitialiseDefaultHardwarePreferences(
    uint32_t model, HardwarePreferences* p) {
    // Zero first: every field not named below defaults to 0.
    std::memset(p, 0, sizeof *p);
    const bool analog = hasAnalogDefaults(model);
    p->analogVideoOutputFormat = kQmhVideoFormatComponent;
    p->outputFlags = kHardwarePrefsFlagLevel75;
    p->videoInput = analog ? kQmhVideoFormatComponent : kQmhVideoFormatSDI;
    p->inputFlags = kHardwarePrefsFlagLevel75;
    // In the audio source texts 2 is "Analog" and 0 is "Embedded".
    p->audioInputSource = analog ? 2 : 0;
    p->syncOutputFramesSingleFieldOnly = 1;
    p->vancLine[0] = 18;
    p->vancLine[1] = 19;
    p->vancLine[2] = 20;
    p->analogInputAntialiasFilter = 1;
    p->audioMeterBrightness = 2;
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < kLookupTableEntries; ++i) {
            p->inputLookupTables[c][i] = static_cast<uint16_t>(i);
            p->outputLookupTables1d[c][i] = static_cast<uint16_t>(i);
        }
    }
    for (uint32_t r = 0; r < 16; ++r) {
        for (uint32_t g = 0; g < 16; ++g) {
            for (uint32_t b = 0; b < 16; ++b) {
                // The 16 steps of each channel spread over 0 to 1023, rounded down, and are packed
                // ten bits apiece with r on top. For r 1, g 0, b 15, entry 271 holds 68 << 20 |
                // 1023.
                p->outputLookupTable3d[r * 256 + g * 16 + b] =
                    (r * 1023 / 15) << 20 | (g * 1023 / 15) << 10 | (b * 1023 / 15);
            }
        }
    }
}

void ComQuillmarshDesignPellorinPreferences_ReleaseHardwarePreferences(HardwarePreferences*) {}

bool Enable444OutputOkWithPrefsFlagsPorts(const HardwarePreferences* prefs, uint32_t flags,
                                          uint32_t, uint32_t ports) {
    if ((flags & 0x2000) == 0)
        return false;
    // The cast makes a negative mode count as above 1000 too.
    if ((flags & 0x10000) != 0 && static_cast<uint32_t>(prefs->outputConversionMode) > 1000) {
        return false;
    }
    // The analog format matters only when one of these port bits is set; Composite and SVideo then
    // rule 444 output out.
    if ((ports & 0x30) == 0)
        return true;
    return !IsSdQmhVideoFormat(prefs->analogVideoOutputFormat);
}
