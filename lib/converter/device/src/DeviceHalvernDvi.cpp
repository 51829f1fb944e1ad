// The Halvern family's DVI output: its source, its options and the profile keys that keep them.
#include <functional>
#include <vector>

#include "DeviceSupport.h"
#include "HalvernFamily.h"
#include "RoutingRegisters.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "converter/VantrelwoodProfileManager.h"

using namespace qmh::converter;
using namespace qmh::converter::routing;

namespace {

// DVI general word.
constexpr uint32_t kDviIllegalYuv = 0x01;
constexpr uint32_t kDviBlueOnly = 0x02;
constexpr uint32_t kDviInterlace = 0x04;
constexpr uint32_t kDviPulldown = 0x08;
constexpr uint32_t kDviScaleToFit = 0x10;
constexpr uint32_t kDviHD24 = 0x80;
// The six bits above combine to exactly 0x9F, so writeFlag sends bits 5 and 6, and anything above
// bit 7, back to the box as zero.
constexpr uint32_t kDviGeneralMask = 0x9F;
// DVI scale word: SD scaling mode in bits 2-3.
constexpr uint32_t kScaleModeBits = 0x0C;
constexpr uint32_t kScaleModeShift = 2;
// Four bits can hold 0 to 15 and the three frame rate bits below 0 to 7, so both fields can carry
// codes above kHighestCode. The getters have to handle those as invalid.
constexpr uint32_t kPositionMask = 0xF;
constexpr uint32_t kFrameRateMask = 0x7;
constexpr uint32_t kHighestCode = 4;  // codes 0-4 stand for 1, 2, 4, 8, 16

struct ScaleMode {
    uint32_t value;
    uint32_t bits;  // bits 2-3 shifted down
};
// Field value 2 has no entry, so a scale word with only 0x08 in the field counts as invalid. The
// order matters too: the first entry is the mode getDviScalingSdMode falls back to.
constexpr ScaleMode kScaleModes[] = {{1, 0}, {2, 1}, {4, 3}};

// Inverse of 1u << code, found by trying the five codes in turn: 8 gives 3, while 0, 3 or 32 match
// nothing and return false with *code untouched.
bool codeOf(uint32_t value, uint32_t* code) {
    for (uint32_t c = 0; c <= kHighestCode; ++c) {
        if (value == 1u << c) {
            *code = c;
            return true;
        }
    }
    return false;
}

bool readFlag(Box box, uint32_t bit, bool* on) {
    uint32_t word = 0;
    if (!Vantrelwood_GetDVIGeneralSettings(box, &word)) {
        return false;
    }
    *on = (word & bit) != 0;
    return true;
}

// Writes only when the bit changes; an option is no change of settings.
bool writeFlag(Box box, uint32_t bit, bool on) {
    uint32_t word = 0;
    if (!Vantrelwood_GetDVIGeneralSettings(box, &word)) {
        return false;
    }
    if (((word & bit) != 0) == on) {
        return true;
    }
    // The write replaces the whole word, so the other options are carried over from the value just
    // read. Turning on 0x02 in a word of 0xE1 leaves 0x81 after the mask and sends 0x83.
    word &= kDviGeneralMask;
    return Vantrelwood_SetDVIGeneralSettings(box, on ? word | bit : word & ~bit);
}

// The profile keys, in the order they are stored and applied.
constexpr const char* kProfileKeys[] = {"VSrcDviO", "DviBlueOnly",   "DviInterlace",
                                        "DviHD48i", "DviScaleToFit", "DviScaleMode"};

}  // namespace

// A read that can also write: when the box holds a source that is not accepted here, the port is
// given the SDI input and setDviVideoOutSrc puts that into the box. The port's value may already
// have changed when false is returned.
bool VantrelwoodDeviceHalvern::getDviVideoOutSrc(_VantrelwoodPort* forDviPort) {
    QMH_FAMILY_ASSERT("getDviVideoOutSrc", forDviPort->type == kPortType_DviVideo);
    QMH_FAMILY_ASSERT("getDviVideoOutSrc", forDviPort->direction == kPortDirection_Out);
    uint32_t source = 0;
    if (!Vantrelwood_GetDVIVideoSource(mInstance, kDviOutputId, &source)) {
        return false;
    }
    if (source == kDviFromSdi) {
        forDviPort->value = kDviOutFromSdi;
        return true;
    }
    if (source == kDviFromAnalog) {
        forDviPort->value = kDviOutFromAnalog;
        uint32_t sdi = 0;
        if (!Vantrelwood_GetSDIVideoSource(mInstance, kSdiOutputs[0], &sdi)) {
            return false;
        }
        // Analog on the DVI output is accepted only while the first SDI output is not itself fed
        // from the SDI input.
        if (sdi != kSdiFromSdi) {
            return true;
        }
        // The analog input goes nowhere else: the DVI output shows the SDI input.
        forDviPort->value = kDviOutFromSdi;
        return setDviVideoOutSrc(forDviPort);
    }
    // A source code that is neither of the two known ones is replaced by the SDI input, in the
    // port and in the box.
    forDviPort->value = kDviOutFromSdi;
    return setDviVideoOutSrc(forDviPort);
}

bool VantrelwoodDeviceHalvern::setDviVideoOutSrc(_VantrelwoodPort* forDviPort) {
    QMH_FAMILY_ASSERT("setDviVideoOutSrc", forDviPort->type == kPortType_DviVideo);
    QMH_FAMILY_ASSERT("setDviVideoOutSrc", forDviPort->direction == kPortDirection_Out);
    Register source = dviSource(mInstance);
    if (!readRegisters({&source})) {
        return false;
    }
    // This has to come before the choice below, which would otherwise turn an unknown value into
    // the SDI input.
    if (forDviPort->value != kDviOutFromAnalog && forDviPort->value != kDviOutFromSdi) {
        return false;
    }
    source.wanted = forDviPort->value == kDviOutFromAnalog ? kDviFromAnalog : kDviFromSdi;
    return writeChanged(*this, {&source});
}

// The rule is tested first, so without dviOptions the box is not accessed and *on stays as it was.
// The other option getters and setters below use the same guard.
bool VantrelwoodDeviceHalvern::getDviBlueOnlyMode(bool* on) {
    return rules_.dviOptions && readFlag(mInstance, kDviBlueOnly, on);
}

bool VantrelwoodDeviceHalvern::setDviBlueOnlyMode(bool on) {
    return rules_.dviOptions && writeFlag(mInstance, kDviBlueOnly, on);
}

bool VantrelwoodDeviceHalvern::getDviInterlaceSimulationMode(bool* on) {
    return rules_.dviOptions && readFlag(mInstance, kDviInterlace, on);
}

bool VantrelwoodDeviceHalvern::setDviInterlaceSimulationMode(bool on) {
    return rules_.dviOptions && writeFlag(mInstance, kDviInterlace, on);
}

// Combines two box values: the flag from the general word and a ratio code kept separately. Code 3
// yields 1u << 3, a ratio of 8.
bool VantrelwoodDeviceHalvern::getDviForcedPulldownRatio(bool* on, uint32_t* ratio) {
    if (!rules_.dviOptions || !readFlag(mInstance, kDviPulldown, on)) {
        return false;
    }
    uint32_t code = 0;
    if (!Vantrelwood_GetDVIForceFrameRateValue(mInstance, &code)) {
        return false;
    }
    code &= kFrameRateMask;
    if (code <= kHighestCode) {
        *ratio = 1u << code;
        return true;
    }
    // Codes 5 to 7 stand for no ratio, so the pulldown flag is switched off and, if that succeeds,
    // the caller is told off with a ratio of 1.
    if (!setDviForcedPulldownRatio(false, 1)) {
        return false;
    }
    *on = false;
    *ratio = 1;
    return true;
}

bool VantrelwoodDeviceHalvern::setDviForcedPulldownRatio(bool on, uint32_t ratio) {
    if (!rules_.dviOptions) {
        return false;
    }
    if (!writeFlag(mInstance, kDviPulldown, on)) {
        return false;
    }
    if (!on) {
        return true;  // turning off leaves the ratio alone
    }
    // Reached only when turning on. A ratio of 4 becomes code 2, and nothing is written if the box
    // already holds that code.
    uint32_t current = 0;
    uint32_t code = 0;
    if (!Vantrelwood_GetDVIForceFrameRateValue(mInstance, &current) || !codeOf(ratio, &code)) {
        return false;
    }
    return (current & kFrameRateMask) == code ||
           Vantrelwood_SetDVIForceFrameRateValue(mInstance, code);
}

bool VantrelwoodDeviceHalvern::getDviScaleToFitScreen(bool* on) {
    return rules_.dviOptions && readFlag(mInstance, kDviScaleToFit, on);
}

bool VantrelwoodDeviceHalvern::setDviScaleToFitScreen(bool on) {
    return rules_.dviOptions && writeFlag(mInstance, kDviScaleToFit, on);
}

bool VantrelwoodDeviceHalvern::getDviScalingSdMode(uint32_t* mode) {
    uint32_t word = 0;
    if (!rules_.dviOptions || !Vantrelwood_GetDVIScaleSettings(mInstance, &word)) {
        return false;
    }
    // A word of 0x0C shifts down to 3, which the table maps to mode 4; a word of 0 gives mode 1.
    const uint32_t bits = (word & kScaleModeBits) >> kScaleModeShift;
    for (const ScaleMode& m : kScaleModes) {
        if (m.bits == bits) {
            *mode = m.value;
            return true;
        }
    }
    // Only field value 2 gets here. The default mode is written to the box first, so that the mode
    // reported is also the one in force.
    if (!setDviScalingSdMode(kScaleModes[0].value)) {
        return false;
    }
    *mode = kScaleModes[0].value;
    return true;
}

bool VantrelwoodDeviceHalvern::setDviScalingSdMode(uint32_t mode) {
    uint32_t word = 0;
    if (!rules_.dviOptions || !Vantrelwood_GetDVIScaleSettings(mInstance, &word)) {
        return false;
    }
    const ScaleMode* m = find(kScaleModes, mode);
    if (m == nullptr) {
        return false;
    }
    // Mode 4 becomes 3 << 2, or 0x0C. Only bits 2-3 take part in the comparison, so a difference
    // elsewhere in the word causes no write.
    const uint32_t bits = m->bits << kScaleModeShift;
    return (word & kScaleModeBits) == bits || Vantrelwood_SetDVIScaleSettings(mInstance, bits);
}

bool VantrelwoodDeviceHalvern::getDviOutputPosition(uint32_t* position) {
    uint32_t code = 0;
    if (!rules_.dviOptions || !Vantrelwood_GetDVIOutputPosition(mInstance, &code)) {
        return false;
    }
    // Code 4 gives position 16. Codes 5 to 15 fall through to the repair, which writes position 1
    // and reports it.
    code &= kPositionMask;
    if (code <= kHighestCode) {
        *position = 1u << code;
        return true;
    }
    if (!setDviOutputPosition(1)) {
        return false;
    }
    *position = 1;
    return true;
}

bool VantrelwoodDeviceHalvern::setDviOutputPosition(uint32_t position) {
    uint32_t current = 0;
    uint32_t code = 0;
    // The position is converted before anything is written, so a value such as 3 returns false and
    // leaves the box as it was.
    if (!rules_.dviOptions || !Vantrelwood_GetDVIOutputPosition(mInstance, &current) ||
        !codeOf(position, &code)) {
        return false;
    }
    return (current & kPositionMask) == code || Vantrelwood_SetDVIOutputPosition(mInstance, code);
}

bool VantrelwoodDeviceHalvern::getDviHD24Interpretation(bool* on) {
    return rules_.dviOptions && readFlag(mInstance, kDviHD24, on);
}

bool VantrelwoodDeviceHalvern::setDviHD24Interpretation(bool on) {
    return rules_.dviOptions && writeFlag(mInstance, kDviHD24, on);
}

bool VantrelwoodDeviceHalvern::getViewIllegalYuvValues(bool* on) {
    return rules_.dviOptions && readFlag(mInstance, kDviIllegalYuv, on);
}

bool VantrelwoodDeviceHalvern::setViewIllegalYuvValues(bool on) {
    return rules_.dviOptions && writeFlag(mInstance, kDviIllegalYuv, on);
}

namespace {

// One profile key: read from the box as a number, applied back from one.
struct KeyAccess {
    std::function<bool(long*)> read;
    std::function<bool(long)> apply;
};

// Wraps a getter and setter pair as one key. The lambdas hold the device by reference, so the
// entry must not outlive it; the two callers below keep theirs in a local vector.
KeyAccess flagKey(VantrelwoodDeviceHalvern& d, bool (VantrelwoodDeviceHalvern::*get)(bool*),
                  bool (VantrelwoodDeviceHalvern::*set)(bool)) {
    return {[&d, get](long* v) {
                bool on = false;
                // The number is filled in even when the getter fails, so the result must be
                // checked before the value is used.
                const bool ok = (d.*get)(&on);
                *v = on ? 1 : 0;
                return ok;
            },
            [&d, set](long v) { return (d.*set)(v != 0); }};
}

// Entry k must line up with kProfileKeys[k], because saving and loading use one index for both
// lists. The DviHD48i key, for instance, is served by the HD24 interpretation flag.
std::vector<KeyAccess> keysOf(VantrelwoodDeviceHalvern& d) {
    using H = VantrelwoodDeviceHalvern;
    return {
        {[&d](long* v) {
             // Type and direction are filled in because getDviVideoOutSrc asserts on both.
             _VantrelwoodPort port = {kPortType_DviVideo, kPortDirection_Out, 0, 0};
             const bool ok = d.getDviVideoOutSrc(&port);
             *v = port.value;
             return ok;
         },
         [&d](long v) {
             _VantrelwoodPort port = {kPortType_DviVideo, kPortDirection_Out, 0, uint32_t(v)};
             return d.setDviVideoOutSrc(&port);
         }},
        flagKey(d, &H::getDviBlueOnlyMode, &H::setDviBlueOnlyMode),
        flagKey(d, &H::getDviInterlaceSimulationMode, &H::setDviInterlaceSimulationMode),
        flagKey(d, &H::getDviHD24Interpretation, &H::setDviHD24Interpretation),
        flagKey(d, &H::getDviScaleToFitScreen, &H::setDviScaleToFitScreen),
        {[&d](long* v) {
             uint32_t mode = 0;
             const bool ok = d.getDviScalingSdMode(&mode);
             *v = mode;
             return ok;
         },
         [&d](long v) { return d.setDviScalingSdMode(uint32_t(v)); }},
    };
}

}  // namespace

// Reading goes through the getters, so saving a profile can itself repair values in the box. The
// first failure ends the loop, with the earlier keys already stored.
bool VantrelwoodDeviceHalvern::serialiseHardwareState(const std::string& profile) {
    const std::vector<KeyAccess> keys = keysOf(*this);
    // Takes the first rules_.profileKeys entries, so the count must not exceed 6. Without
    // dviOptions only the source entry can succeed, and a count above 1 would make the save fail.
    for (size_t k = 0; k < rules_.profileKeys; ++k) {
        long value = 0;
        if (!keys[k].read(&value) ||
            !mProfileManager->storeValueToProfile(
                mModel, profile, mProfileManager->label(kProfileKeys[k], 0), value)) {
            return false;
        }
    }
    return true;
}

// Settings are applied one by one in key order, the source first. A failed load or a refused value
// ends the loop without undoing the settings already applied.
bool VantrelwoodDeviceHalvern::deserialiseHardwareState(const std::string& profile) {
    const std::vector<KeyAccess> keys = keysOf(*this);
    for (size_t k = 0; k < rules_.profileKeys; ++k) {
        long value = 0;
        if (!mProfileManager->loadValueFromProfile(
                mModel, profile, mProfileManager->label(kProfileKeys[k], 0), &value) ||
            !keys[k].apply(value)) {
            return false;
        }
    }
    return true;
}
