// The Halvern family's DVI output and options, lookup table, de-embedder alignment, LED,
// temperature, fan and profile keys.
#include <cmath>
#include <functional>
#include <vector>

#include "DeviceSupport.h"
#include "GammaFile.h"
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
// The six option bits above joined: 0x01 + 0x02 + 0x04 + 0x08 + 0x10 + 0x80 = 0x9F. Bits 5 and 6
// belong to no option, so WriteFlag drops them.
constexpr uint32_t kDviGeneralMask = 0x9F;
// DVI scale word: SD scaling mode in bits 2-3.
constexpr uint32_t kScaleModeBits = 0x0C;
constexpr uint32_t kScaleModeShift = 2;
// Both masks are wider than the valid codes need: a position field can read back as 5 to 15 and a
// frame rate field as 5 to 7. The getters have to handle those values themselves.
constexpr uint32_t kPositionMask = 0xF;
constexpr uint32_t kFrameRateMask = 0x7;
constexpr uint32_t kHighestCode = 4;  // codes 0-4 stand for 1, 2, 4, 8, 16

// De-embedder alignment of output port 32, bits 4-5.
constexpr uint32_t kAlignmentPort = 32;
constexpr uint32_t kAlignmentShift = 4;
constexpr uint32_t kAlignmentMask = 0x3;

constexpr uint32_t kComponentLimit = 1023;

// The LED's curve.
constexpr double kLn127 = 4.844187086458591;
constexpr int kLedTop = 127;

// Pairs the mode callers use with its two-bit field in the scale word. Field value 2 has no row,
// so getDviScalingSdMode treats it as invalid.
struct ScaleMode {
    uint32_t value;
    uint32_t bits;  // bits 2-3 shifted down
};
constexpr ScaleMode kScaleModes[] = {{1, 0}, {2, 1}, {4, 3}};

// Finds the power of two that equals the value: 8 gives code 3, while 0, 3 or 32 match nothing. On
// failure the code is left untouched, so callers must test the result before they use it.
bool CodeOf(uint32_t value, uint32_t* code) {
    for (uint32_t c = 0; c <= kHighestCode; ++c) {
        if (value == 1u << c) {
            *code = c;
            return true;
        }
    }
    return false;
}

// Each limit belongs to the higher level: 47.9 gives 0, 48.0 gives 1, 60.0 gives 2, and 70.0 or
// more gives 3.
uint32_t LevelOf(double celsius) {
    return celsius < 48.0 ? 0 : celsius < 60.0 ? 1 : celsius < 70.0 ? 2 : 3;
}

// The flag is set only when the box could be read; on false the caller's variable keeps what it
// held.
bool ReadFlag(Box box, uint32_t bit, bool* on) {
    uint32_t word = 0;
    if (!Vantrelwood_GetDVIGeneralSettings(box, &word)) {
        return false;
    }
    *on = (word & bit) != 0;
    return true;
}

// Writes only when the bit changes; an option is no change of settings.
bool WriteFlag(Box box, uint32_t bit, bool on) {
    // All the options share one word, so it is read first and sent back whole. Writing one bit
    // alone would clear the other options.
    uint32_t word = 0;
    if (!Vantrelwood_GetDVIGeneralSettings(box, &word)) {
        return false;
    }
    if (((word & bit) != 0) == on) {
        return true;
    }
    // Bits outside the known options are not sent back. With 0x62 read and 0x04 to be turned on,
    // the mask leaves 0x02 and the box gets 0x06.
    word &= kDviGeneralMask;
    return Vantrelwood_SetDVIGeneralSettings(box, on ? word | bit : word & ~bit);
}

// The profile keys, in the order they are stored and applied.
constexpr const char* kProfileKeys[] = {"VSrcDviO", "DviBlueOnly",   "DviInterlace",
                                        "DviHD48i", "DviScaleToFit", "DviScaleMode"};

}  // namespace

// This getter can also write. When the box's source is not one it can report as it stands, it
// switches the output to SDI through setDviVideoOutSrc, and the answer is then whether that write
// succeeded.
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
    // Analog is reported only if the first SDI output is not fed from the SDI input. If it is, the
    // port's value is changed to SDI and written to the box.
    if (source == kDviFromAnalog) {
        forDviPort->value = kDviOutFromAnalog;
        uint32_t sdi = 0;
        if (!Vantrelwood_GetSDIVideoSource(mInstance, kSdiOutputs[0], &sdi)) {
            return false;
        }
        if (sdi != kSdiFromSdi) {
            return true;
        }
        // The analog input goes nowhere else: the DVI output shows the SDI input.
        forDviPort->value = kDviOutFromSdi;
        return setDviVideoOutSrc(forDviPort);
    }
    // Neither known source is selected: the box is put on SDI, so that it and the reported value
    // agree.
    forDviPort->value = kDviOutFromSdi;
    return setDviVideoOutSrc(forDviPort);
}

// The port's value chooses the source, and only the two DVI values are accepted. Any other value
// returns false before a write is attempted.
bool VantrelwoodDeviceHalvern::setDviVideoOutSrc(_VantrelwoodPort* forDviPort) {
    QMH_FAMILY_ASSERT("setDviVideoOutSrc", forDviPort->type == kPortType_DviVideo);
    QMH_FAMILY_ASSERT("setDviVideoOutSrc", forDviPort->direction == kPortDirection_Out);
    Register source = DviSource(mInstance);
    if (!ReadRegisters({&source})) {
        return false;
    }
    if (forDviPort->value != kDviOutFromAnalog && forDviPort->value != kDviOutFromSdi) {
        return false;
    }
    // The port's value and the register's value are separate sets of constants, so one is
    // translated to the other here; getDviVideoOutSrc does the reverse.
    source.wanted = forDviPort->value == kDviOutFromAnalog ? kDviFromAnalog : kDviFromSdi;
    return WriteChanged(*this, {&source});
}

// Each array must have room for kBoxGammaTableWords entries. The box is read into a local buffer
// first, so a failed read leaves the caller's arrays as they were.
bool VantrelwoodDeviceHalvern::readGammaTables(uint16_t* red, uint16_t* green, uint16_t* blue) {
    if (!mRules.dviOptions || red == nullptr || green == nullptr || blue == nullptr) {
        return false;
    }
    std::vector<uint32_t> words(kBoxGammaTableWords);
    if (!Vantrelwood_ReadGammaTable(mInstance, words.data())) {
        return false;
    }
    for (uint32_t i = 0; i < kBoxGammaTableWords; ++i) {
        // One word carries three ten-bit components: red in bits 20-29, green in 10-19, blue in
        // 0-9. The word 0x3FF00200 gives red 1023, green 0 and blue 512.
        red[i] = uint16_t((words[i] >> 20) & kComponentLimit);
        green[i] = uint16_t((words[i] >> 10) & kComponentLimit);
        blue[i] = uint16_t(words[i] & kComponentLimit);
    }
    return true;
}

// The table goes to one place: with a path it becomes a text file and the box is not touched,
// without one it goes to the box. Saving concerns the box's table, so a path together with save is
// refused.
bool VantrelwoodDeviceHalvern::writeGammaTables(const uint16_t* red, const uint16_t* green,
                                                const uint16_t* blue, bool save, const char* path) {
    if (!mRules.dviOptions || (path != nullptr && save) || red == nullptr || green == nullptr ||
        blue == nullptr) {
        return false;
    }
    // The whole table is checked and packed before anything is sent, so one bad entry cannot leave
    // a box or a file with half a table.
    std::vector<uint32_t> words(kBoxGammaTableWords);
    for (uint32_t i = 0; i < kBoxGammaTableWords; ++i) {
        // A wider value would spill into its neighbour.
        if (red[i] > kComponentLimit || green[i] > kComponentLimit || blue[i] > kComponentLimit) {
            return false;
        }
        // Red 1, green 2 and blue 3 pack to 0x00100803, the layout readGammaTables takes apart.
        words[i] = uint32_t(red[i]) << 20 | uint32_t(green[i]) << 10 | blue[i];
    }
    if (path != nullptr) {
        return WriteFileWhole(path, GammaTableText(words.data()));
    }
    if (!Vantrelwood_WriteGammaTable(mInstance, words.data())) {
        return false;
    }
    // The save runs only after a successful write. If the save fails the answer is false, though
    // the box has already taken the new table.
    return !save || Vantrelwood_SaveGammaTable(mInstance);
}

// As in the other option methods, the model's rule is tested first: a model without DVI options
// gets false with no access to the box, and the output value is not set.
bool VantrelwoodDeviceHalvern::getDviBlueOnlyMode(bool* on) {
    return mRules.dviOptions && ReadFlag(mInstance, kDviBlueOnly, on);
}

bool VantrelwoodDeviceHalvern::setDviBlueOnlyMode(bool on) {
    return mRules.dviOptions && WriteFlag(mInstance, kDviBlueOnly, on);
}

bool VantrelwoodDeviceHalvern::getDviInterlaceSimulationMode(bool* on) {
    return mRules.dviOptions && ReadFlag(mInstance, kDviInterlace, on);
}

bool VantrelwoodDeviceHalvern::setDviInterlaceSimulationMode(bool on) {
    return mRules.dviOptions && WriteFlag(mInstance, kDviInterlace, on);
}

// Combines two settings of the box: the on/off bit of the general word and a separate frame rate
// code. The ratio is two to the power of the code, so code 3 gives 8.
bool VantrelwoodDeviceHalvern::getDviForcedPulldownRatio(bool* on, uint32_t* ratio) {
    if (!mRules.dviOptions || !ReadFlag(mInstance, kDviPulldown, on)) {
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
    // Codes 5 to 7 stand for no ratio. The option is turned off in the box, and the caller is told
    // off with ratio 1.
    if (!setDviForcedPulldownRatio(false, 1)) {
        return false;
    }
    *on = false;
    *ratio = 1;
    return true;
}

bool VantrelwoodDeviceHalvern::setDviForcedPulldownRatio(bool on, uint32_t ratio) {
    if (!mRules.dviOptions) {
        return false;
    }
    if (!WriteFlag(mInstance, kDviPulldown, on)) {
        return false;
    }
    if (!on) {
        return true;  // turning off leaves the ratio alone
    }
    uint32_t current = 0;
    uint32_t code = 0;
    if (!Vantrelwood_GetDVIForceFrameRateValue(mInstance, &current) || !CodeOf(ratio, &code)) {
        return false;
    }
    // A code that is already set is not written again. Ratio 4 becomes code 2 and is compared with
    // the low three bits of the current value.
    return (current & kFrameRateMask) == code ||
           Vantrelwood_SetDVIForceFrameRateValue(mInstance, code);
}

bool VantrelwoodDeviceHalvern::getDviScaleToFitScreen(bool* on) {
    return mRules.dviOptions && ReadFlag(mInstance, kDviScaleToFit, on);
}

bool VantrelwoodDeviceHalvern::setDviScaleToFitScreen(bool on) {
    return mRules.dviOptions && WriteFlag(mInstance, kDviScaleToFit, on);
}

bool VantrelwoodDeviceHalvern::getDviScalingSdMode(uint32_t* mode) {
    uint32_t word = 0;
    if (!mRules.dviOptions || !Vantrelwood_GetDVIScaleSettings(mInstance, &word)) {
        return false;
    }
    // A word of 0x0C gives field value 3, which the table lists as mode 4.
    const uint32_t bits = (word & kScaleModeBits) >> kScaleModeShift;
    for (const ScaleMode& m : kScaleModes) {
        if (m.bits == bits) {
            *mode = m.value;
            return true;
        }
    }
    // Field value 2 matches no row: the box is set to the first mode, and that mode is reported
    // only if the write succeeded.
    if (!setDviScalingSdMode(kScaleModes[0].value)) {
        return false;
    }
    *mode = kScaleModes[0].value;
    return true;
}

bool VantrelwoodDeviceHalvern::setDviScalingSdMode(uint32_t mode) {
    uint32_t word = 0;
    if (!mRules.dviOptions || !Vantrelwood_GetDVIScaleSettings(mInstance, &word)) {
        return false;
    }
    // Only modes 1, 2 and 4 are in the table; 3 or 0 is refused without a write.
    const ScaleMode* m = Find(kScaleModes, mode);
    if (m == nullptr) {
        return false;
    }
    // The field goes back to its place in the word: mode 2 has field value 1 and becomes 0x04,
    // mode 4 has 3 and becomes 0x0C.
    const uint32_t bits = m->bits << kScaleModeShift;
    return (word & kScaleModeBits) == bits || Vantrelwood_SetDVIScaleSettings(mInstance, bits);
}

bool VantrelwoodDeviceHalvern::getDviOutputPosition(uint32_t* position) {
    uint32_t code = 0;
    if (!mRules.dviOptions || !Vantrelwood_GetDVIOutputPosition(mInstance, &code)) {
        return false;
    }
    code &= kPositionMask;
    if (code <= kHighestCode) {
        *position = 1u << code;
        return true;
    }
    // Codes 5 to 15 stand for no position. The box is reset to position 1, and a failed reset
    // fails the read.
    if (!setDviOutputPosition(1)) {
        return false;
    }
    *position = 1;
    return true;
}

// Accepts 1, 2, 4, 8 or 16. The value is converted before any write, so a refused position leaves
// the box unchanged.
bool VantrelwoodDeviceHalvern::setDviOutputPosition(uint32_t position) {
    uint32_t current = 0;
    uint32_t code = 0;
    if (!mRules.dviOptions || !Vantrelwood_GetDVIOutputPosition(mInstance, &current) ||
        !CodeOf(position, &code)) {
        return false;
    }
    return (current & kPositionMask) == code || Vantrelwood_SetDVIOutputPosition(mInstance, code);
}

bool VantrelwoodDeviceHalvern::getDviHD24Interpretation(bool* on) {
    return mRules.dviOptions && ReadFlag(mInstance, kDviHD24, on);
}

bool VantrelwoodDeviceHalvern::setDviHD24Interpretation(bool on) {
    return mRules.dviOptions && WriteFlag(mInstance, kDviHD24, on);
}

bool VantrelwoodDeviceHalvern::getViewIllegalYuvValues(bool* on) {
    return mRules.dviOptions && ReadFlag(mInstance, kDviIllegalYuv, on);
}

bool VantrelwoodDeviceHalvern::setViewIllegalYuvValues(bool on) {
    return mRules.dviOptions && WriteFlag(mInstance, kDviIllegalYuv, on);
}

bool VantrelwoodDeviceHalvern::getAudioDeembedderAlignment(uint32_t* alignment) {
    uint32_t word = 0;
    if (!mRules.dviOptions ||
        !Vantrelwood_GetAudioDeembedderSource(mInstance, kAlignmentPort, &word)) {
        return false;
    }
    // Bits 4-5 of the word are moved down: 0x10 gives 1, which means alignment 2. Each other value
    // is reported as alignment 1.
    const uint32_t bits = (word >> kAlignmentShift) & kAlignmentMask;
    *alignment = bits == 1 ? 2 : 1;
    return bits <= 1 || setAudioDeembedderAlignment(1);
}

bool VantrelwoodDeviceHalvern::setAudioDeembedderAlignment(uint32_t) {
    return true;
}

bool VantrelwoodDeviceHalvern::getLedBrightness(uint8_t* level) {
    if (mRules.ledStoredAsLevel) {
        *level = mLedBrightness;
        return true;
    }
    // Undoes the curve of setLedBrightness. A stored 0 gives 128 - 127 = 1 and a stored 127 gives
    // 128 - 1 = 127; the clamp keeps rounding errors from pushing the level out of 1 to 127.
    const double curve = 128.0 - std::exp((kLedTop - mLedBrightness) * kLn127 / kLedTop);
    *level = uint8_t(std::trunc(std::clamp(curve, 1.0, double(kLedTop))));
    return true;
}

bool VantrelwoodDeviceHalvern::setLedBrightness(uint8_t level) {
    // The range is needed by the logarithm below: at 127 its argument is 1, and at 128 it would be
    // 0.
    level = std::clamp<uint8_t>(level, 1, kLedTop);
    if (mRules.ledStoredAsLevel) {
        mLedBrightness = level;
    } else {
        // Level 1 gives 0 and level 127 gives 127, with a steep rise near the top. Level 64 gives
        // 17.97, stored as 17, which getLedBrightness turns back into 61: truncation both ways
        // means a level need not read back exactly.
        const double b = kLedTop + kLedTop * std::log(128.0 - level) / -kLn127;
        mLedBrightness = uint8_t(std::clamp(std::trunc(b), 0.0, double(kLedTop)));
    }
    // Brightness and flashing go to the box in one call, so each setter sends the other's last
    // value along with its own.
    return Vantrelwood_SetLedSettings(mInstance, mLedBrightness, mLedFlashing);
}

// Answers from the member, not from the box.
bool VantrelwoodDeviceHalvern::getLedFlashing() {
    return mLedFlashing != 0;
}

bool VantrelwoodDeviceHalvern::setLedFlashing(bool flashing) {
    mLedFlashing = flashing ? 1 : 0;
    return Vantrelwood_SetLedSettings(mInstance, mLedBrightness, mLedFlashing);
}

// Gives whole degrees in the chosen scale, and a level from 0 to 3 that is always taken from the
// Celsius value before truncation. The outputs are written only on success.
bool VantrelwoodDeviceHalvern::getThermalStatus(uint32_t* temperature, bool celsius,
                                                uint32_t* level) {
    uint32_t word = 0;
    uint32_t second = 0;
    if (mRules.thermal == ThermalReading::None ||
        !Vantrelwood_GetThermalStatus(mInstance, &word, &second)) {
        return false;
    }
    double c = 0;
    if (mRules.thermal == ThermalReading::CelsiusByte) {
        // The low byte is signed: 0xF6 is -10, not 246, and the floor below then makes it 0.
        c = double(int8_t(word & 0xFF));
    } else {
        // The raw reading is scaled to kelvin and then moved to Celsius. A word of 680 gives
        // 334.67 - 273.15 = 61.52, reported as 61 °C or 142 °F, level 2.
        c = word * 503.975 / 1024 - 273.15;
    }
    // Below freezing reads as 0 °C on either scale.
    c = std::max(c, 0.0);
    *temperature = uint32_t(std::trunc(celsius ? c : c * 1.8 + 32));
    *level = LevelOf(c);
    return true;
}

bool VantrelwoodDeviceHalvern::getLowSpeedFanOperation(bool* lowSpeed) {
    return Vantrelwood_GetLowSpeedFanOperation(mInstance, lowSpeed);
}

bool VantrelwoodDeviceHalvern::setLowSpeedFanOperation(bool lowSpeed) {
    return Vantrelwood_SetLowSpeedFanOperation(mInstance, lowSpeed);
}

namespace {

// One profile key: read from the box as a number, applied back from one.
struct KeyAccess {
    // Both functions made here hold a reference to the device, so a key must not outlive it. Each
    // returns false when the device call fails.
    std::function<bool(long*)> read;
    std::function<bool(long)> apply;
};

// Turns a pair of bool methods into a key. A flag is stored as 1 or 0, and any number but 0
// applies as on.
KeyAccess FlagKey(VantrelwoodDeviceHalvern& d, bool (VantrelwoodDeviceHalvern::*get)(bool*),
                  bool (VantrelwoodDeviceHalvern::*set)(bool)) {
    return {[&d, get](long* v) {
                bool on = false;
                const bool ok = (d.*get)(&on);
                *v = on ? 1 : 0;
                return ok;
            },
            [&d, set](long v) { return (d.*set)(v != 0); }};
}

// The order must match kProfileKeys entry for entry, since the two are joined by index alone. A
// key moved in one list only would be stored under another key's label.
std::vector<KeyAccess> KeysOf(VantrelwoodDeviceHalvern& d) {
    using H = VantrelwoodDeviceHalvern;
    return {
        {[&d](long* v) {
             _VantrelwoodPort port = {kPortType_DviVideo, kPortDirection_Out, 0, 0};
             // This read may switch the box's DVI source, so creating a profile can change the box
             // and then stores the corrected value.
             const bool ok = d.getDviVideoOutSrc(&port);
             *v = port.value;
             return ok;
         },
         [&d](long v) {
             // The number from the profile is passed on unchecked here; setDviVideoOutSrc refuses
             // one that is not a DVI source.
             _VantrelwoodPort port = {kPortType_DviVideo, kPortDirection_Out, 0, uint32_t(v)};
             return d.setDviVideoOutSrc(&port);
         }},
        FlagKey(d, &H::getDviBlueOnlyMode, &H::setDviBlueOnlyMode),
        FlagKey(d, &H::getDviInterlaceSimulationMode, &H::setDviInterlaceSimulationMode),
        FlagKey(d, &H::getDviHD24Interpretation, &H::setDviHD24Interpretation),
        FlagKey(d, &H::getDviScaleToFitScreen, &H::setDviScaleToFitScreen),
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

// Failure is reported by throwing ProfileStop, never by returning false, so the call belongs
// inside a try block. createProfileOfSettings catches it and deletes the profile begun so far.
bool VantrelwoodDeviceHalvern::serialiseHardwareState(const std::string& profile) {
    const std::vector<KeyAccess> keys = KeysOf(*this);
    // The model's rules say how many keys it uses, counted from the front of the list. The number
    // must not exceed the six entries of kProfileKeys and KeysOf.
    for (size_t k = 0; k < mRules.profileKeys; ++k) {
        long value = 0;
        if (!keys[k].read(&value) ||
            !mProfileManager->storeValueToProfile(
                mModel, profile, mProfileManager->label(kProfileKeys[k], 0), value)) {
            throw ProfileStop{};
        }
    }
    return true;
}

// Keys are applied one at a time as they are loaded. A missing or refused key throws, and the keys
// before it stay applied in the box.
bool VantrelwoodDeviceHalvern::deserialiseHardwareState(const std::string& profile) {
    const std::vector<KeyAccess> keys = KeysOf(*this);
    for (size_t k = 0; k < mRules.profileKeys; ++k) {
        long value = 0;
        if (!mProfileManager->loadValueFromProfile(
                mModel, profile, mProfileManager->label(kProfileKeys[k], 0), &value) ||
            !keys[k].apply(value)) {
            throw ProfileStop{};
        }
    }
    return true;
}
