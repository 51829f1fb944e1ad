/*
 * Converts format and source numbers to their stored texts and back through shared name tables.
 * Most converters fall back to entry 0 for unknown input; the analog video pair goes through the
 * general video converters and turns every digital format into Component. The file also sorts
 * video formats into digital and SD groups and makes C string copies of ASCII text.
 */
#include <cstdlib>
#include <cstring>

#include "NameTable.h"
#include "hwprefs/HardwarePreferences.h"

namespace hwprefs_detail {

// The positions must agree with the kQmhVideoFormat constants, which the tests below compare
// against.
constexpr const char* kVideoFormatTexts[] = {"SDI",       "HDMI",   "Component",
                                             "Composite", "SVideo", "Optical SDI"};
constexpr const char* kAudioFormatTexts[] = {"Analog", "AESEBU"};
constexpr const char* kAudioSourceTexts[] = {"Embedded", "AESEBU", "Analog", "AnalogXLR",
                                             "AnalogRCA"};
constexpr const char* k3dPackingTexts[] = {"SideBySideHalf", "LineByLine",     "TopAndBottom",
                                           "FramePacking",   "SideBySideFull", "LeftOnly",
                                           "RightOnly"};

// The header declares these tables extern; without that, const objects at this level would be
// private to this file.
const NameTable kVideoFormats{kVideoFormatTexts};
const NameTable kAudioFormats{kAudioFormatTexts};
const NameTable kAudioSources{kAudioSourceTexts};
const NameTable k3dPackingFormats{k3dPackingTexts};

}  // namespace hwprefs_detail

using namespace hwprefs_detail;

const char* QmhVideoFormatToString(uint32_t format) {
    return kVideoFormats.textOrFirst(format);
}
uint32_t StringToQmhVideoFormat(std::string_view text) {
    return kVideoFormats.valueOrZero(text);
}

const char* QmhAnalogVideoFormatToString(uint32_t format) {
    // Numbers past the end of the list count as digital, so 99 gives "Component" here but "SDI"
    // from QmhVideoFormatToString.
    return QmhVideoFormatToString(IsDigitalQmhVideoFormat(format) ? kQmhVideoFormatComponent
                                                                  : format);
}
uint32_t StringToAnalogQmhVideoFormat(std::string_view text) {
    const uint32_t format = StringToQmhVideoFormat(text);
    // Unknown text has already become 0, the "SDI" entry, so it ends as Component too.
    return IsDigitalQmhVideoFormat(format) ? kQmhVideoFormatComponent : format;
}

const char* QmhAudioFormatToString(uint32_t format) {
    return kAudioFormats.textOrFirst(format);
}
uint32_t StringToQmhAudioFormat(std::string_view text) {
    return kAudioFormats.valueOrZero(text);
}
const char* QmhAudioSourceToString(uint32_t source) {
    return kAudioSources.textOrFirst(source);
}
uint32_t StringToQmhAudioSource(std::string_view text) {
    return kAudioSources.valueOrZero(text);
}
const char* Qmh3dPackingFormatToString(uint32_t format) {
    return k3dPackingFormats.textOrFirst(format);
}
uint32_t StringToQmh3DPackingFormat(std::string_view text) {
    return k3dPackingFormats.valueOrZero(text);
}

bool IsDigitalQmhVideoFormat(uint32_t format) {
    // The open upper end makes every number above Optical SDI digital as well.
    return format == kQmhVideoFormatSDI || format == kQmhVideoFormatHDMI ||
           format >= kQmhVideoFormatOpticalSDI;
}

bool IsSdQmhVideoFormat(uint32_t format) {
    return format == kQmhVideoFormatComposite || format == kQmhVideoFormatSVideo;
}

// Returns a new string that the caller must release with free, or null if the text holds a
// non-ASCII byte or memory runs out.
char* AllocCStringWithCFString(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return nullptr;
    }
    // The extra byte holds the terminator, which a string_view need not have; empty text gives a
    // valid one-byte string.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}
