// The Ostrell's bring-up, SDI output, analog input, dual-link colour space, NTSC levels and
// video gains; Zavi2 and Trennel.
#include "converter/VantrelwoodDeviceOstrell.h"

#include <algorithm>
#include <cmath>

#include "DeviceSupport.h"
#include "HalvernFamily.h"
#include "RoutingRegisters.h"
#include "converter/TrennelDevice.h"
#include "converter/VantrelwoodDeviceZavi2.h"

using namespace qmh::converter;
using namespace qmh::converter::routing;

namespace {

// One row ties a port value to a source and a complete colour-space word, so choosing a row
// replaces every bit of that word.
struct SdiOutChoice {
    uint32_t value;
    uint32_t source;
    uint32_t colourspace;  // the whole output colour-space word
};
// Each source appears once with the 4:2:2 word and once with the RGB word. The getter relies on
// this: once the word is reduced to one of those two, only an unknown source can fail to match.
constexpr SdiOutChoice kSdiOut[] = {
    {kSdiOutFromAnalog, kSdiFromAnalog, kWholeWord422},
    {kSdiOutFromAnalogRgb, kSdiFromAnalog, kWholeWordRgb},
    {kSdiOut422, kSdiFromSdi, kWholeWord422},
    {kSdiOut444Rgb, kSdiFromSdi, kWholeWordRgb},
    {kSdiOutFromHdmi, kSdiFromHdmi, kWholeWord422},
    {kSdiOutFromHdmiRgb, kSdiFromHdmi, kWholeWordRgb},
};

// `value` is what callers use, `word` what the box's register holds; the tables are searched in
// both directions.
struct Choice {
    uint32_t value;
    uint32_t word;
};
constexpr Choice kAnalogIn[] = {{kInComponent, 0}, {kInComposite, 1}, {kInSVideo, 2}};
constexpr Choice kDualLink[] = {{kDualLink422, kWholeWord422}, {kDualLinkRgb, kWholeWordRgb}};

// The box keeps the set-up as an on/off flag, so this and 0.0 are the only values that can be read
// back.
constexpr double kSetupIre = 7.5;

// A gain byte: `zero` stands for 0.0; `below` steps reach -1.0, `above` steps +1.0.
struct GainScale {
    double zero;
    double below;
    double above;
};
// In each scale `zero` equals `below`, and `zero` plus `above` is 255, so -1.0 lands on byte 0 and
// +1.0 on byte 255. For luma, 158 - 158 = 0 and 158 + 97 = 255. Changing one number means changing
// its partner, or the ends leave the byte's range.
constexpr GainScale kLuma = {158, 158, 97};
constexpr GainScale kChroma = {166, 166, 89};
constexpr GainScale kOutput = {128, 128, 127};

// Fractions beyond ±1.0 are taken as ±1.0; NaN has no byte.
bool gainByte(double f, GainScale scale, int8_t* byte) {
    // Tested before the clamp, which lets NaN through, and before rounding, which has no defined
    // result for it.
    if (std::isnan(f)) {
        return false;
    }
    // Keeps the sum within a byte: unclamped, a luma of 1.5 would give 146 + 158 = 304 and wrap to
    // 48.
    f = std::clamp(f, -1.0, 1.0);
    // The two sides of zero have different step counts. Luma 0.5 is 48.5 steps, rounded away from
    // zero to 49, giving byte 207; luma -0.5 is 79 steps down, giving 79.
    const long b = f < 0 ? std::lround(f * scale.below) + long(scale.zero)
                         : std::lround(f * scale.above) + long(scale.zero);
    *byte = int8_t(uint8_t(b));
    return true;
}

double gainFraction(int8_t signedByte, GainScale scale) {
    // The box's bytes are held signed but counted unsigned: 207 arrives as -49 and has to become
    // 207 again before `zero` is subtracted.
    const double b = uint8_t(signedByte);
    // Rounding makes the round trip inexact: luma 0.5 is stored as 207 and reads back as 49 / 97,
    // about 0.505.
    return (b - scale.zero) / (b < scale.zero ? scale.below : scale.above);
}

// The box's N gain bytes as fractions, one scale each.
template <size_t N, class Get>
bool gainFractions(Box box, Get get, const GainScale* const (&scale)[N], double* const (&f)[N]) {
    int8_t bytes[N] = {};
    // On a failed read the caller's fractions are left as they were, since none is written until
    // all the bytes are in.
    if (!readBoxValues(box, get, bytes)) {
        return false;
    }
    for (size_t i = 0; i < N; ++i) {
        *f[i] = gainFraction(bytes[i], *scale[i]);
    }
    return true;
}

// Every fraction's byte; false when one has none.
template <size_t N>
bool gainBytes(const double (&f)[N], const GainScale* const (&scale)[N], int8_t (&bytes)[N]) {
    for (size_t i = 0; i < N; ++i) {
        // Stops at the first NaN with `bytes` perhaps partly filled, so callers may use the array
        // only after a true answer.
        if (!gainByte(f[i], *scale[i], &bytes[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

VantrelwoodDeviceOstrell::VantrelwoodDeviceOstrell(VantrelwoodInstanceRec* instance,
                                                   VantrelwoodProfileManager* profiles,
                                                   VantrelwoodDeviceOwner* owner)
    : VantrelwoodDeviceOstrell(instance, profiles, owner, kOstrellRules) {}

// Derived models come through here with their own rules. This body runs before theirs, so the name
// set here is replaced by the one they assign.
VantrelwoodDeviceOstrell::VantrelwoodDeviceOstrell(VantrelwoodInstanceRec* instance,
                                                   VantrelwoodProfileManager* profiles,
                                                   VantrelwoodDeviceOwner* owner,
                                                   const FamilyRules& rules)
    : VantrelwoodDeviceHalvern(instance, profiles, owner, rules) {
    mDefaultName = u"Vantrelwood Ostrell";
}

VantrelwoodDeviceZavi2::VantrelwoodDeviceZavi2(VantrelwoodInstanceRec* instance,
                                               VantrelwoodProfileManager* profiles,
                                               VantrelwoodDeviceOwner* owner)
    : VantrelwoodDeviceOstrell(instance, profiles, owner, kZavi2Rules) {
    mDefaultName = u"Vantrelwood Zavi";
}

TrennelDevice::TrennelDevice(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                             VantrelwoodDeviceOwner* owner)
    : VantrelwoodDeviceOstrell(instance, profiles, owner, kTrennelRules) {
    mDefaultName = u"Trennel";
}

bool VantrelwoodDeviceOstrell::initialiseHardware() {
    return bringUpWithoutWaiting();
}

// Turns the source and colour-space word into a port value, writing to the box only when the
// source is in no row.
bool VantrelwoodDeviceOstrell::getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    QMH_FAMILY_ASSERT("getSdiVideoOutSrc", forSdiPort->type == kPortType_SdiVideo);
    QMH_FAMILY_ASSERT("getSdiVideoOutSrc", forSdiPort->direction == kPortDirection_Out);
    uint32_t source = 0;
    uint32_t colourspace = 0;
    if (!Vantrelwood_GetSDIVideoSource(mInstance, kSdiOutputs[0], &source) ||
        !Vantrelwood_GetOutputColourspaceSettings(mInstance, &colourspace)) {
        return false;
    }
    // Any word but 3 reads as 4:2:2.
    const uint32_t word = colourspace == kWholeWordRgb ? kWholeWordRgb : kWholeWord422;
    for (const SdiOutChoice& c : kSdiOut) {
        if (c.source == source && c.colourspace == word) {
            // A match leaves the box alone, even if its word was an unexpected one: kSdiFromSdi
            // with such a word is reported as kSdiOut422 and the word stays.
            forSdiPort->value = c.value;
            return true;
        }
    }
    // Reached only for an unknown source; the box is then switched to analog with the 4:2:2 word,
    // and the answer is the setter's.
    forSdiPort->value = kSdiOutFromAnalog;
    return setSdiVideoOutSrc(forSdiPort);
}

bool VantrelwoodDeviceOstrell::setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    QMH_FAMILY_ASSERT("setSdiVideoOutSrc", forSdiPort->type == kPortType_SdiVideo);
    QMH_FAMILY_ASSERT("setSdiVideoOutSrc", forSdiPort->direction == kPortDirection_Out);
    // Looked up before the box is touched, so an unknown value costs no read or write.
    const SdiOutChoice* choice = find(kSdiOut, forSdiPort->value);
    if (choice == nullptr) {
        return false;
    }
    Register source = sdiSource(mInstance, kSdiOutputs[0]);
    if (!readRegisters({&source})) {
        return false;
    }
    source.wanted = choice->source;
    // The source has to be written before the colour space is even read. If a later step fails,
    // the new source stays with the old word: going from kSdiOut422 to kSdiOutFromHdmiRgb could
    // then read back as kSdiOutFromHdmi.
    if (!writeChanged(*this, {&source})) {
        return false;
    }
    Register colourspace = boxRegister(mInstance, &Vantrelwood_GetOutputColourspaceSettings,
                                       &Vantrelwood_SetOutputColourspaceSettings);
    if (!readRegisters({&colourspace})) {
        return false;
    }
    colourspace.wanted = choice->colourspace;
    return writeChanged(*this, {&colourspace});
}

bool VantrelwoodDeviceOstrell::getAnalogVideoInPort(_VantrelwoodPort* port) {
    QMH_FAMILY_ASSERT("getAnalogVideoInPort", port->type == kPortType_AnalogVideo);
    QMH_FAMILY_ASSERT("getAnalogVideoInPort", port->direction == kPortDirection_In);
    uint32_t source = 0;
    if (!Vantrelwood_GetAnalogVideoInputSource(mInstance, &source)) {
        return false;
    }
    const Choice* end = std::end(kAnalogIn);
    const Choice* c = std::find_if(std::begin(kAnalogIn), end,
                                   [source](const Choice& x) { return x.word == source; });
    // An unknown word is reported as component with a true answer, and the box is not corrected:
    // word 2 gives S-Video, word 5 gives component.
    port->value = c == end ? kInComponent : c->value;
    return true;
}

bool VantrelwoodDeviceOstrell::setAnalogVideoInPort(_VantrelwoodPort* port) {
    QMH_FAMILY_ASSERT("setAnalogVideoInPort", port->type == kPortType_AnalogVideo);
    QMH_FAMILY_ASSERT("setAnalogVideoInPort", port->direction == kPortDirection_In);
    const Choice* choice = find(kAnalogIn, port->value);
    if (choice == nullptr) {
        return false;
    }
    Register source = boxRegister(mInstance, &Vantrelwood_GetAnalogVideoInputSource,
                                  &Vantrelwood_SetAnalogVideoInputSource);
    if (!readRegisters({&source})) {
        return false;
    }
    source.wanted = choice->word;
    return writeChanged(*this, {&source});
}

// Has no fallback: a word in neither row answers false and leaves `colourspace` unset. Profile
// creation stops on that and deletes the profile it had begun.
bool VantrelwoodDeviceOstrell::getDuallinkInputColourspace(uint32_t* colourspace) {
    uint32_t word = 0;
    if (!Vantrelwood_GetInputColourspaceSettings(mInstance, &word)) {
        return false;
    }
    for (const Choice& c : kDualLink) {
        if (c.word == word) {
            *colourspace = c.value;
            return true;
        }
    }
    return false;
}

bool VantrelwoodDeviceOstrell::setDuallinkInputColourspace(uint32_t colourspace) {
    Register word = boxRegister(mInstance, &Vantrelwood_GetInputColourspaceSettings,
                                &Vantrelwood_SetInputColourspaceSettings);
    if (!readRegisters({&word})) {
        return false;
    }
    // Checked after the read, so an unknown colour space still costs one read but is never
    // written.
    const Choice* choice = find(kDualLink, colourspace);
    if (choice == nullptr) {
        return false;
    }
    word.wanted = choice->word;
    return writeChanged(*this, {&word});
}

// The port is only checked for its type, not its direction: input and output share one flag in the
// box.
bool VantrelwoodDeviceOstrell::getNtscLevels(_VantrelwoodPort* port, bool* smpte) {
    QMH_FAMILY_ASSERT("getNtscLevels", port->type == kPortType_AnalogVideoComposite);
    return Vantrelwood_GetComponentUsesSMPTELevels(mInstance, smpte);
}

// Because the flag is shared, the last call wins. A profile applies its output row and then its
// input row, so the input row's value stands.
bool VantrelwoodDeviceOstrell::setNtscLevels(_VantrelwoodPort* port, bool smpte) {
    QMH_FAMILY_ASSERT("setNtscLevels", port->type == kPortType_AnalogVideoComposite);
    return setBoxValues(*this, mInstance, &Vantrelwood_GetComponentUsesSMPTELevels,
                        &Vantrelwood_SetComponentUsesSMPTELevels, {smpte});
}

bool VantrelwoodDeviceOstrell::getNtscSetup(double* setup) {
    bool on = false;
    if (!Vantrelwood_GetCompositeUses75Setup(mInstance, &on)) {
        return false;
    }
    *setup = on ? kSetupIre : 0.0;
    return true;
}

// Any nonzero set-up switches the flag on, so 3.0 is accepted and reads back as 7.5.
bool VantrelwoodDeviceOstrell::setNtscSetup(double setup) {
    const bool on = setup != 0.0;  // NaN too
    return setBoxValues(*this, mInstance, &Vantrelwood_GetCompositeUses75Setup,
                        &Vantrelwood_SetCompositeUses75Setup, {on});
}

// The scales are matched to the pointers by position: the luma scale for y, the chroma scale for u
// and v. The setter has to keep the same order.
bool VantrelwoodDeviceOstrell::getAnalogComponentInGain(double* y, double* u, double* v) {
    return gainFractions(mInstance, &Vantrelwood_GetAnalogComponentInGain,
                         {&kLuma, &kChroma, &kChroma}, {y, u, v});
}

bool VantrelwoodDeviceOstrell::setAnalogComponentInGain(double y, double u, double v) {
    int8_t wanted[3];
    // The && keeps the box untouched when any of the three is NaN, even if the others are valid.
    return gainBytes({y, u, v}, {&kLuma, &kChroma, &kChroma}, wanted) &&
           setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogComponentInGain,
                        &Vantrelwood_SetAnalogComponentInGain, wanted);
}

bool VantrelwoodDeviceOstrell::getAnalogCompositeInGain(double* luma, double* chroma) {
    return gainFractions(mInstance, &Vantrelwood_GetAnalogCompositeInGain, {&kLuma, &kChroma},
                         {luma, chroma});
}

bool VantrelwoodDeviceOstrell::setAnalogCompositeInGain(double luma, double chroma) {
    int8_t wanted[2];
    return gainBytes({luma, chroma}, {&kLuma, &kChroma}, wanted) &&
           setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogCompositeInGain,
                        &Vantrelwood_SetAnalogCompositeInGain, wanted);
}

// Uses the composite input's scales but its own box registers, so the two inputs' gains are set
// independently.
bool VantrelwoodDeviceOstrell::getAnalogSVideoInGain(double* luma, double* chroma) {
    return gainFractions(mInstance, &Vantrelwood_GetAnalogSVideoInGain, {&kLuma, &kChroma},
                         {luma, chroma});
}

bool VantrelwoodDeviceOstrell::setAnalogSVideoInGain(double luma, double chroma) {
    int8_t wanted[2];
    return gainBytes({luma, chroma}, {&kLuma, &kChroma}, wanted) &&
           setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogSVideoInGain,
                        &Vantrelwood_SetAnalogSVideoInGain, wanted);
}

// All three outputs share one scale centred on 128: 0.5 is stored as 64 + 128 = 192 and reads back
// as 64 / 127, about 0.504.
bool VantrelwoodDeviceOstrell::getAnalogComponentOutGain(double* y, double* u, double* v) {
    return gainFractions(mInstance, &Vantrelwood_GetAnalogComponentOutGain,
                         {&kOutput, &kOutput, &kOutput}, {y, u, v});
}

bool VantrelwoodDeviceOstrell::setAnalogComponentOutGain(double y, double u, double v) {
    int8_t wanted[3];
    return gainBytes({y, u, v}, {&kOutput, &kOutput, &kOutput}, wanted) &&
           setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogComponentOutGain,
                        &Vantrelwood_SetAnalogComponentOutGain, wanted);
}

// Reports 0.0 for both without asking the box, so a profile stores zeros under these labels.
bool VantrelwoodDeviceOstrell::getAnalogCompositeOutGain(double* luma, double* chroma) {
    *luma = 0.0;
    *chroma = 0.0;
    return true;
}

// Accepts and drops both values, NaN included, so applying a profile's composite output row
// succeeds without changing anything.
bool VantrelwoodDeviceOstrell::setAnalogCompositeOutGain(double, double) {
    return true;
}
