// One card's hardware preferences: the record, its defaults, and its stored form, one
// property-list dictionary per card in the any-user, current-host preferences domain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hwprefs/VideoOutputConversionMode.h"
#include "plist/Value.h"

inline constexpr std::string_view kHardwarePreferencesDomain =
    "com.quillmarsh-design.ombrelstream.prefspanel";

// "com.quillmarsh-design.ombrelstream.prefspanel.<index>": the card's key in the domain.
std::string hardwarePreferencesCardKey(uint32_t cardIndex);

// Video format numbers.
enum : uint32_t {
    kQmhVideoFormatSDI = 0,
    kQmhVideoFormatHDMI = 1,
    kQmhVideoFormatComponent = 2,
    kQmhVideoFormatComposite = 3,
    kQmhVideoFormatSVideo = 4,
    kQmhVideoFormatOpticalSDI = 5,
};

// Bits of the output and input flag words.
enum : uint32_t {
    kHardwarePrefsFlagLevel75 = 1u << 0,
    kHardwarePrefsFlagBetacamLevels = 1u << 1,
};

inline constexpr int kLookupTableEntries = 1024;
inline constexpr int k3dLookupTableEntries = 4096;

// Flags marked "bool" hold 0 or 1 as one byte; they are bytes, not bool, because a
// value other than 1 has a meaning for the lookup-table switches (written only when 1).
struct HardwarePreferences {
    uint32_t analogVideoOutputFormat;    // video format number
    uint32_t outputFlags;                // kHardwarePrefsFlag...
    uint32_t videoInput;                 // video format number
    uint32_t inputFlags;                 // kHardwarePrefsFlag...
    uint8_t enable444Output;             // bool
    uint8_t enable3GbsSdiOutput;         // bool
    uint8_t outputBlackToDeckInCapture;  // bool
    uint8_t useLtcTimecodeInput;         // bool
    uint32_t audioInputSource;           // 0 Embedded, 1 AESEBU, 2 Analog, 3 AnalogXLR, 4 AnalogRCA
    uint32_t switchedAudioOutputFormat;  // 0 Analog, 1 AESEBU
    uint32_t idleOutputOperation;        // 0 black, 1 last frame, 2 desktop display
    VideoOutputConversionMode outputConversionMode;
    uint8_t conversionOnAnalogOutput;         // bool
    uint8_t conversionOnHdmi;                 // bool
    uint32_t inputDownConversion;             // 0 to 6
    uint8_t syncOutputFramesSingleFieldOnly;  // bool
    uint8_t enable32PulldownOnHdOutput;       // bool
    int32_t aFrameReference;
    int32_t genlockOffset;
    uint8_t storeVancLine[3];  // bool each
    int32_t vancLine[3];
    int32_t analogOutputGain[7];  // composite, composite chroma, S-video, S-video chroma, Y, Cb, Cr
    int32_t analogInputGain[7];  // composite luma and chroma, S-video luma and chroma, luma, Cb, Cr
    uint8_t analogInputAntialiasFilter;  // bool
    uint8_t consumerAnalogAudioLevels;   // bool
    double audioScale[10];               // analog in 1-4, analog out 1-4, digital in, digital out
    uint32_t audioMeterMode;             // 0 levels, 1 spectrum, 2 Vegas
    uint32_t audioMeterBrightness;       // 0 off, 1 soft, 2 medium, 3 bright
    uint8_t inputLookupTablesEnabled;    // bool
    uint16_t inputLookupTables[3][kLookupTableEntries];  // red, green, blue
    uint8_t outputLookupTables1dEnabled;                 // bool
    uint16_t outputLookupTables1d[3][kLookupTableEntries];
    uint8_t outputLookupTable3dEnabled;  // bool
    // Entry r*256 + g*16 + b holds red << 20 | green << 10 | blue.
    uint32_t outputLookupTable3d[k3dLookupTableEntries];
    uint8_t forceProgressiveOutput;  // bool
    uint8_t forceProgressiveInput;   // bool
    uint32_t packing3dFormat;        // 0 to 6
    int32_t defaultVideoOutputMode;  // display mode
};

// Every field at its default; models 3, 5, 31 and 32 default to analog input and audio.
void ComQuillmarshDesignPellorinPreferences_InitialiseDefaultHardwarePreferences(
    uint32_t model, HardwarePreferences* prefs);

// Sets the fields of the keys present in `dictionary` with the right kind; anything else
// leaves the record as it was. `unused` is not read.
void ComQuillmarshDesignPellorinPreferences_ReadPreferencesDictionary(
    const qmh::plist::Value& dictionary, uint32_t unused, HardwarePreferences* prefs);

// Defaults for the model, then the stored dictionary of the card (or of the older
// domain-wide entry) over them.
void ComQuillmarshDesignPellorinPreferences_ReadHardwarePreferences(uint32_t cardIndex,
                                                                    uint32_t model,
                                                                    HardwarePreferences* prefs);

// The stored form of the record.
qmh::plist::Value ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(
    const HardwarePreferences* prefs);

// The record owns nothing; kept for callers that pair it with the reader.
void ComQuillmarshDesignPellorinPreferences_ReleaseHardwarePreferences(HardwarePreferences* prefs);

// The preferences library's calls, named as the system names them.
// NOLINTBEGIN(readability-identifier-naming)
// A malloc'd NUL-terminated copy the caller frees; null when the text is not plain ASCII
// or memory is short.
char* AllocCStringWithCFString(std::string_view text);

// Whether 4:4:4 output may be offered for the card's flag and port words.
bool Enable444OutputOkWithPrefsFlagsPorts(const HardwarePreferences* prefs, uint32_t flags,
                                          uint32_t unused, uint32_t ports);

// Text converters: number-to-text gives the text of 0 for a number out of range,
// text-to-number compares exactly and gives 0 for unknown text.
const char* QmhVideoFormatToString(uint32_t format);
uint32_t StringToQmhVideoFormat(std::string_view text);
const char* QmhAnalogVideoFormatToString(uint32_t format);     // digital gives "Component"
uint32_t StringToAnalogQmhVideoFormat(std::string_view text);  // digital gives 2
const char* QmhAudioFormatToString(uint32_t format);
uint32_t StringToQmhAudioFormat(std::string_view text);
const char* QmhAudioSourceToString(uint32_t source);
uint32_t StringToQmhAudioSource(std::string_view text);
const char* Qmh3dPackingFormatToString(uint32_t format);
uint32_t StringToQmh3DPackingFormat(std::string_view text);
bool IsDigitalQmhVideoFormat(uint32_t format);  // 0, 1, 5 and above 5
bool IsSdQmhVideoFormat(uint32_t format);       // 3 and 4
// NOLINTEND(readability-identifier-naming)
