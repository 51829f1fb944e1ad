// The Halvern family's bring-up, re-initialisation, name, video routing, capture-card mode and
// audio port numbering.
#include "converter/VantrelwoodDeviceHalvern.h"

#include "DeviceSupport.h"
#include "HalvernFamily.h"
#include "RoutingRegisters.h"
#include "converter/PlatformAbstraction.h"
#include "hardware/DeviceInfo.h"
#include "hardware/PellorinInstance.h"

using namespace qmh::converter;
using namespace qmh::converter::routing;

namespace {

// 64 bytes are 32 units, of which writeName keeps one for the end marker, leaving 31 for the name.
constexpr uint32_t kLabelBytes = 64;

// Six waits of 1500 ms make up the 9 s limit; changing either number changes how long bring-up and
// re-initialisation can block.
constexpr int kFpgaPolls = 6;
constexpr uint64_t kFpgaPollMs = 1500;
constexpr uint64_t kBeforeResetMs = 200;
constexpr uint64_t kBeforeCardMs = 2000;

// One SDI output choice and the three settings that make it up: the source of the outputs, the
// colour-space bits and the down-converter mode.
struct SdiOutChoice {
    uint32_t value;
    uint32_t source;
    uint32_t colourspace;  // bits 2-3
    uint32_t downconverter;
};
// setSdiVideoOutSrc looks choices up here, but getSdiVideoOutSrc does the reverse with its own
// conditions, so a new row needs a matching case there. The three down-converting rows all carry
// kSdi422, which validateDownconverterMode relies on.
constexpr SdiOutChoice kSdiOut[] = {
    {kSdiOutFromAnalog, kSdiFromAnalog, kSdi422, kDownconverterOff},
    {kSdiOutFromAnalogRgb, kSdiFromAnalog, kFamilySdi444Rgb, kDownconverterOff},
    {kSdiOutFromAnalogYuv, kSdiFromAnalog, kFamilySdi444Yuv, kDownconverterOff},
    {kSdiOut422, kSdiFromSdi, kSdi422, kDownconverterOff},
    {kSdiOut444Rgb, kSdiFromSdi, kFamilySdi444Rgb, kDownconverterOff},
    {kSdiOut444Yuv, kSdiFromSdi, kFamilySdi444Yuv, kDownconverterOff},
    {kSdiOutAnamorphic, kSdiFromSdi, kSdi422, kAnamorphic},
    {kSdiOutLetterbox, kSdiFromSdi, kSdi422, kLetterbox},
    {kSdiOutCentreCut, kSdiFromSdi, kSdi422, kCentreCut},
};

struct DualLinkChoice {
    uint32_t value;
    uint32_t bits;
};
// Searched in both directions, by bits in the getter and by value in the setter, so neither column
// may hold a duplicate.
constexpr DualLinkChoice kDualLink[] = {
    {kDualLink422, 0},
    {kDualLinkRgb, kFamilyDualLinkRgb},
    {kDualLinkYuv, kFamilyDualLinkYuv},
};

// Device port numbers.
constexpr uint32_t kXlrOutFirst = 32;
constexpr uint32_t kRcaOutFirst = 34;
constexpr uint32_t kAesOutFirst = 35;
constexpr uint32_t kXlrInFirst = 0;
constexpr uint32_t kAesInFirst = 2;
constexpr uint32_t kBoxNone = 8;  // the de-embedder's "no pair" bit
constexpr uint32_t kDeembedderPairBits = 0xF;
constexpr uint32_t kHighestSoundingSource = 5;

// Builds a port that passes the type and direction asserts of the SDI routing methods, for calls
// the class makes to itself.
_VantrelwoodPort sdiOutPort(uint32_t value = 0) {
    return {kPortType_SdiVideo, kPortDirection_Out, 0, value};
}

}  // namespace

VantrelwoodDeviceHalvern::VantrelwoodDeviceHalvern(VantrelwoodInstanceRec* instance,
                                                   VantrelwoodProfileManager* profiles,
                                                   VantrelwoodDeviceOwner* owner)
    : VantrelwoodDeviceHalvern(instance, profiles, owner, kHalvernRules) {}

// The rules are held by reference, not copied, so the row must outlive the device. A derived
// constructor's body runs after this one and can replace the default name set here.
VantrelwoodDeviceHalvern::VantrelwoodDeviceHalvern(VantrelwoodInstanceRec* instance,
                                                   VantrelwoodProfileManager* profiles,
                                                   VantrelwoodDeviceOwner* owner,
                                                   const FamilyRules& rules)
    : VantrelwoodDevice(instance, profiles, owner), rules_(rules) {
    mDefaultName = u"Vantrelwood Halvern";
    mInCaptureCardMode = false;
}

// The FPGA is asked before each wait, so one that already runs costs no delay. After the sixth
// wait the loop ends on its count and the last line asks a seventh time; that answer is the
// result.
bool VantrelwoodDeviceHalvern::waitUntilFpgaRunning() {
    for (int poll = 0; poll < kFpgaPolls && !fpgaIsProgrammed(); ++poll) {
        PlatformAbstraction::sleepMs(kFpgaPollMs);
    }
    return fpgaIsProgrammed();
}

bool VantrelwoodDeviceHalvern::initialiseHardware() {
    // The FPGA must run before the base bring-up, which already reads and writes the box's
    // settings.
    if (!waitUntilFpgaRunning()) {
        mHardwareUsable = false;
        return false;
    }
    uint32_t misc = 0;
    if (!initialiseReadingMisc(&misc)) {
        return false;
    }
    // A box in capture-card mode answered properly but ends bring-up with false. The flag set here
    // tells this case from a real failure, and with the misc-word check inCaptureCardMode then
    // answers from it without another read.
    if (misc & kMiscCaptureCard) {
        mInCaptureCardMode = true;
        mHardwareUsable = false;
        return false;
    }
    // Written back as read, and only what was read: the LED shows what the box had.
    if (readLedSettings()) {
        Vantrelwood_SetLedSettings(mInstance, mLedBrightness, mLedFlashing);
    }
    return true;
}

bool VantrelwoodDeviceHalvern::readLedSettings() {
    uint8_t brightness = 0;
    bool flashing = false;
    if (!Vantrelwood_GetLedSettings(mInstance, &brightness, &flashing)) {
        return false;
    }
    mLedBrightness = brightness;
    mLedFlashing = flashing ? 1 : 0;
    return true;
}

// The FPGA is asked once, after the base bring-up, so a box whose FPGA is still starting fails
// here at once instead of after 9 s.
bool VantrelwoodDeviceHalvern::bringUpWithoutWaiting() {
    if (!VantrelwoodDevice::initialiseHardware()) {
        return false;
    }
    if (!fpgaIsProgrammed()) {
        // The base bring-up has left the flag true, so a stopped FPGA has to clear it again.
        mHardwareUsable = false;
        return false;
    }
    // The result is ignored: without LED settings the fields keep their earlier values and the box
    // is still usable.
    readLedSettings();
    return true;
}

// Both flags are needed: inCaptureCardMode can find the mode after a successful bring-up, and it
// then leaves mHardwareUsable true.
bool VantrelwoodDeviceHalvern::isHardwareUsable() {
    return mHardwareUsable && !mInCaptureCardMode;
}

// Resets the FPGA, waits for it to run again, pauses 2 s and then has the card driver
// re-initialise its card. Neither initialiseHardware nor the usable flag is touched. False can
// also mean that the FPGA came back but the card driver could not be reached.
bool VantrelwoodDeviceHalvern::reinitialiseHardware() {
    PlatformAbstraction::sleepMs(kBeforeResetMs);
    // The result of the reset is not looked at; the wait below decides whether to go on.
    Vantrelwood_ResetFPGA(mInstance);
    if (!waitUntilFpgaRunning()) {
        return false;
    }
    PlatformAbstraction::sleepMs(kBeforeCardMs);
    PellorinInstanceRec* card = nullptr;
    if (!ConnectToDriverCore(&card, nullptr)) {
        return false;
    }
    // The outcome is kept in a variable so that the connection is closed on success and failure
    // alike.
    const bool done = ReinitialisePellorinHardware(card, false) == kIOReturnSuccess;
    CloseDriverConnectionCore(card);
    return done;
}

// The model's row picks the check. The first two cases return without looking at
// mInCaptureCardMode; only the misc-word check uses and sets that flag.
bool VantrelwoodDeviceHalvern::inCaptureCardMode() {
    switch (rules_.captureCard) {
        case CaptureCardCheck::kNever:
            return false;
        case CaptureCardCheck::kFirstCard:
            // The card driver is asked anew on each call, so the answer can change. The FPGA query
            // is passed as a function because it is needed only when the card has the right model
            // and reports itself usable.
            return firstCardHostsBox(rules_.captureCardModel,
                                     [this] { return fpgaIsProgrammed(); });
        case CaptureCardCheck::kMiscWord:
            break;
    }
    // Once found, the mode sticks: the misc word is not read again.
    if (mInCaptureCardMode) {
        return true;
    }
    uint32_t misc = 0;
    if (!Vantrelwood_GetMiscSettings(mInstance, &misc)) {
        // An unreadable misc word gives false, meaning "not in capture-card mode", but also marks
        // the box unusable, so isHardwareUsable does not report it as ready.
        mHardwareUsable = false;
    } else if (misc & kMiscCaptureCard) {
        mInCaptureCardMode = true;
    }
    return mInCaptureCardMode;
}

std::u16string VantrelwoodDeviceHalvern::getName() {
    return readName(kLabelBytes);
}

bool VantrelwoodDeviceHalvern::setName(const std::u16string& name) {
    return writeName(name, kLabelBytes);
}

bool VantrelwoodDeviceHalvern::getAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) {
    QMH_FAMILY_ASSERT("getAnalogVideoOutSrc", forAnalogPort->type == kPortType_AnalogVideo);
    QMH_FAMILY_ASSERT("getAnalogVideoOutSrc", forAnalogPort->direction == kPortDirection_Out);
    uint32_t source = 0;
    if (!Vantrelwood_GetAnalogVideoSource(mInstance, kAnalogOutputId, &source)) {
        return false;
    }
    const SourceChoice* end = rules_.analogOut + rules_.analogOutCount;
    // If two rows share a source, the first one wins.
    const SourceChoice* choice = std::find_if(
        rules_.analogOut, end, [source](const SourceChoice& c) { return c.source == source; });
    if (choice != end) {
        forAnalogPort->value = choice->value;
        return true;
    }
    // The first choice is the model's default.
    forAnalogPort->value = rules_.analogOut[0].value;
    // A getter that writes: a source the table does not know is replaced in the box by the
    // default, and the result is that of the write.
    return setAnalogVideoOutSrc(forAnalogPort);
}

bool VantrelwoodDeviceHalvern::setAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) {
    QMH_FAMILY_ASSERT("setAnalogVideoOutSrc", forAnalogPort->type == kPortType_AnalogVideo);
    QMH_FAMILY_ASSERT("setAnalogVideoOutSrc", forAnalogPort->direction == kPortDirection_Out);
    Register source = analogSource(mInstance);
    if (!readRegisters({&source})) {
        return false;
    }
    const SourceChoice* end = rules_.analogOut + rules_.analogOutCount;
    const uint32_t value = forAnalogPort->value;
    const SourceChoice* choice = std::find_if(
        rules_.analogOut, end, [value](const SourceChoice& c) { return c.value == value; });
    // A value that this model's table lacks is refused before anything is written.
    if (choice == end) {
        return false;
    }
    if (value == kAnalogOutDownconvert) {
        // Only a down-converted SDI output feeds the down-converted analog output.
        _VantrelwoodPort sdi = sdiOutPort();
        // This query can itself write to the box, because getSdiVideoOutSrc stores the choice it
        // finds.
        if (!getSdiVideoOutSrc(&sdi) || !isDownconverted(sdi.value)) {
            return false;
        }
    }
    source.wanted = choice->source;
    return writeChanged(*this, {&source});
}

// Works the choice out from three registers, with the source looked at first, then writes it back
// through setSdiVideoOutSrc. A false result can therefore come from the write, with the port's
// value already filled in.
bool VantrelwoodDeviceHalvern::getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    QMH_FAMILY_ASSERT("getSdiVideoOutSrc", forSdiPort->type == kPortType_SdiVideo);
    QMH_FAMILY_ASSERT("getSdiVideoOutSrc", forSdiPort->direction == kPortDirection_Out);
    Register source = sdiSource(mInstance, kSdiOutputs[0]);
    Register colourspace = outputColourspace(mInstance);
    Register downconverter = downconverterOf(mInstance);
    if (!readRegisters({&source, &colourspace, &downconverter})) {
        return false;
    }
    const uint32_t bits = colourspace.value & kFamilySdiBits;
    if (source.value == kSdiFromAnalog) {
        // The down-converter plays no part while the source is analog. Bits that are neither 4:4:4
        // pattern count as 4:2:2.
        forSdiPort->value = bits == kFamilySdi444Yuv   ? kSdiOutFromAnalogYuv
                            : bits == kFamilySdi444Rgb ? kSdiOutFromAnalogRgb
                                                       : kSdiOutFromAnalog;
    } else if (source.value == kSdiFromSdi && downconverter.value == kDownconverterOff) {
        forSdiPort->value = bits == kFamilySdi444Yuv   ? kSdiOut444Yuv
                            : bits == kFamilySdi444Rgb ? kSdiOut444Rgb
                                                       : kSdiOut422;
    } else if (source.value == kSdiFromSdi) {
        // The colour-space bits are ignored here, since down-converting choices are 4:2:2 in the
        // table. A mode that is neither anamorphic nor centre cut counts as letterbox.
        forSdiPort->value = downconverter.value == kAnamorphic  ? kSdiOutAnamorphic
                            : downconverter.value == kCentreCut ? kSdiOutCentreCut
                                                                : kSdiOutLetterbox;
    } else {
        forSdiPort->value = kSdiOutFromAnalog;
    }
    // Writing the choice back repairs odd colour-space bits and an unknown source; output 1,
    // the colour space and the down-converter follow output 0.
    return setSdiVideoOutSrc(forSdiPort);
}

// Writes in a fixed order: output 0, output 1, then the colour space and the down-converter. A
// failure stops the sequence and nothing is rolled back, so outputs may already have switched when
// this returns false.
bool VantrelwoodDeviceHalvern::setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    QMH_FAMILY_ASSERT("setSdiVideoOutSrc", forSdiPort->type == kPortType_SdiVideo);
    QMH_FAMILY_ASSERT("setSdiVideoOutSrc", forSdiPort->direction == kPortDirection_Out);
    SdiOutRegisters r(mInstance);
    const SdiOutChoice* choice = readSdiOutChoice(r, kSdiOut, forSdiPort->value);
    // Without a choice the method ends before the first write.
    if (choice == nullptr) {
        return false;
    }
    r.colourspace.change(kFamilySdiBits, choice->colourspace);
    if (!writeChanged(*this, {&r.first})) {
        return false;
    }
    // Output 1 follows output 0: its write alone is no change of settings.
    if (r.second.wanted != r.second.value && !r.second.write(r.second.wanted)) {
        return false;
    }
    return writeChanged(*this, {&r.colourspace, &r.downconverter});
}

// Unlike the SDI getter this one repairs nothing: a bit pattern outside the table gives false, and
// the caller's value and the box stay as they are.
bool VantrelwoodDeviceHalvern::getDuallinkInputColourspace(uint32_t* colourspace) {
    uint32_t word = 0;
    if (!Vantrelwood_GetInputColourspaceSettings(mInstance, &word)) {
        return false;
    }
    const uint32_t bits = word & kFamilyDualLinkBits;
    const DualLinkChoice* choice =
        std::find_if(std::begin(kDualLink), std::end(kDualLink),
                     [bits](const DualLinkChoice& c) { return c.bits == bits; });
    if (choice == std::end(kDualLink)) {
        return false;
    }
    *colourspace = choice->value;
    return true;
}

bool VantrelwoodDeviceHalvern::setDuallinkInputColourspace(uint32_t colourspace) {
    Register word = inputColourspace(mInstance);
    if (!readRegisters({&word})) {
        return false;
    }
    const DualLinkChoice* choice = find(kDualLink, colourspace);
    if (choice == nullptr) {
        return false;
    }
    // The change is confined to the dual-link bits, the same mask the getter applies before its
    // lookup.
    word.change(kFamilyDualLinkBits, choice->bits);
    return writeChanged(*this, {&word});
}

bool VantrelwoodDeviceHalvern::validateDownconverterMode() {
    // A model without a down-converter has nothing to align and passes. The result matters because
    // the base bring-up takes it as the box's usable state.
    if (!rules_.downconverter) {
        return true;
    }
    bool on = false;
    if (!alignOutputsWithDownconverter(kAnalogOutComponent, &on)) {
        return false;
    }
    if (!on) {
        return true;
    }
    uint32_t colourspace = 0;
    if (!Vantrelwood_GetOutputColourspaceSettings(mInstance, &colourspace)) {
        return false;
    }
    // Down-conversion goes with 4:2:2 only. If other bits are set, the output is switched to the
    // anamorphic choice, whichever down-converter mode was on, and that row brings 4:2:2 with it.
    if ((colourspace & kFamilySdiBits) != kSdi422) {
        _VantrelwoodPort sdi = sdiOutPort(kSdiOutAnamorphic);
        return setSdiVideoOutSrc(&sdi);
    }
    return true;
}

// The number of ports comes from the model's row, the numbering is shared: AES index 2 becomes 37
// where the row has more than two AES outputs, and gives false elsewhere.
bool VantrelwoodDeviceHalvern::U2D_AudioOutPort(_VantrelwoodPort* port, uint32_t* devicePort,
                                                bool checkValue) {
    if (port->direction != kPortDirection_Out) {
        return false;
    }
    if (port->type == kPortType_XlrAudio && port->index < rules_.xlrOut) {
        *devicePort = kXlrOutFirst + port->index;
    } else if (port->type == kPortType_RcaAudio && port->index < rules_.rcaOut) {
        *devicePort = kRcaOutFirst + port->index;
    } else if (port->type == kPortType_AesAudio && port->index < rules_.aesOut) {
        *devicePort = kAesOutFirst + port->index;
    } else {
        return false;
    }
    // No value is refused here. For models that write "no pair" as 8, the caller's own port is
    // changed, so its value is afterwards the box's and no longer kNoSdiPair; D2U_AudioOutPort
    // turns it back.
    if (checkValue && rules_.noneAsEight && port->value == kNoSdiPair) {
        port->value = kBoxNone;
    }
    return true;
}

bool VantrelwoodDeviceHalvern::D2U_AudioOutPort(_VantrelwoodPort* port) {
    // Bit 3 outweighs the rest: 0x0A gives kNoSdiPair although its low bits are set, while 0x13
    // has the bit clear and gives pair 3. Without it the result is 0 to 7.
    port->value = (port->value & kBoxNone) ? kNoSdiPair : port->value & kDeembedderPairBits;
    return true;
}

// Nothing is reset, and the port is accepted as it stands.
bool VantrelwoodDeviceHalvern::resetAudioOutPortIfInvalid(_VantrelwoodPort*) {
    return true;
}

// XLR inputs start at 0 and AES inputs at 2, so AES index 1 becomes 3; the row's counts decide
// which indexes exist.
bool VantrelwoodDeviceHalvern::U2D_AudioInPort(_VantrelwoodPort* port, uint32_t* devicePort) {
    if (port->direction != kPortDirection_In) {
        return false;
    }
    if (port->type == kPortType_XlrAudio && port->index < rules_.xlrIn) {
        *devicePort = kXlrInFirst + port->index;
    } else if (port->type == kPortType_AesAudio && port->index < rules_.aesIn) {
        *devicePort = kAesInFirst + port->index;
    } else {
        return false;
    }
    return true;
}

bool VantrelwoodDeviceHalvern::isEmbeddingPortValid(uint32_t source) {
    // The marker is handled before the mask, so noneValid alone decides whether "no pair" may be
    // chosen.
    if (source == kNoSdiPair) {
        return rules_.noneValid;
    }
    // Bit n of the mask stands for source n: a mask of 0x3F would allow 0 to 5 and refuse 6. The
    // range test comes first because shifting a 32-bit value by 32 or more is undefined.
    return source < 32 && ((rules_.embedderValid >> source) & 1) != 0;
}

bool VantrelwoodDeviceHalvern::isEmbeddingPortSilence(uint32_t source) {
    // Where silence is "no pair" only, sources 6 and 7 count as sounding; on the other models
    // everything above 5 is silence.
    return rules_.silenceIsNoneOnly ? source == kNoSdiPair : source > kHighestSoundingSource;
}

// The value comes from the model's row and should be one that isEmbeddingPortSilence accepts under
// the same row; nothing here checks that.
bool VantrelwoodDeviceHalvern::getEmbeddingPortSilence(uint32_t* source) {
    *source = rules_.silence;
    return true;
}
