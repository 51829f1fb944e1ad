// Video levels, video gains and audio gains of the base box.
#include <cmath>

#include "DeviceSupport.h"

using namespace qmh::converter;

namespace {

constexpr uint32_t kAdcMask = 0x7F;
// Input and output have their own bit, so the levels of one direction can change without the
// other.
constexpr uint32_t kAdcSmpteIn = 0x02;
constexpr uint32_t kAdcSmpteOut = 0x04;
constexpr uint32_t kAdcSetup = 0x08;
constexpr double kSetupIre = 7.5;

// A video gain byte's scale below and above zero.
struct GainScale {
    // Two scales are needed because the byte ranges are not symmetric: with kComponent, -1.0
    // becomes -128 but +1.0 becomes 127.
    double negative;
    double positive;
};
constexpr GainScale kComponent = {128, 127};
constexpr GainScale kLuma = {128, 75};
constexpr GainScale kChroma = {32, 31};

// The box keeps composite input bytes in these ranges; the getter repairs others.
constexpr int kHighestLuma = 75;
// These chroma limits match the ends of kChroma, and the luma limit above matches the positive end
// of kLuma. Luma needs no lower limit, as -128 is already the lowest signed byte.
constexpr int kLowestChroma = -32;
constexpr int kHighestChroma = 31;

constexpr double kAudioGainTolerance = 0.01;  // dB
constexpr double kRcaGainTolerance = 1.0;

// A fraction the byte scales can take: -1.0 to +1.0; NaN has none.
bool gainFractionValid(double f) {
    // Only NaN is refused. Values beyond -1.0 or +1.0, infinities included, pass here and are
    // limited in gainByte.
    return !std::isnan(f);
}

int8_t gainByte(double f, GainScale scale) {
    // fmin and fmax ignore a NaN operand, so a NaN would come out as full positive gain. That is
    // why the setters call fractionsValid first.
    const double limited = std::fmax(-1.0, std::fmin(1.0, f));
    // Rounds to nearest, halves away from zero: a luma of 0.5 is 37.5 and becomes 38, and a chroma
    // of -0.5 becomes -16.
    const long rounded = std::lround(limited * (limited < 0 ? scale.negative : scale.positive));
    return static_cast<int8_t>(static_cast<uint8_t>(rounded));
}

// Rounding makes the round trip inexact: a luma of 0.5 is stored as 38 and reads back as 38 / 75,
// about 0.507.
double gainFraction(int8_t b, GainScale scale) {
    return b / (b < 0 ? scale.negative : scale.positive);
}

template <class... F>
bool fractionsValid(F... f) {
    return (gainFractionValid(f) && ...);
}

// Lets callers of the video gain getters pass null for a component they do not want.
void store(double* out, double value) {
    if (out != nullptr) {
        *out = value;
    }
}

using ThreeBytes = bool (*)(Box, int8_t*, int8_t*, int8_t*);

}  // namespace

// The port's direction picks which bit of the shared ADC word is reported; anything other than an
// input reads the output bit.
bool VantrelwoodDevice::getNtscLevels(_VantrelwoodPort* port, bool* smpte) {
    QMH_DEVICE_ASSERT("getNtscLevels", port->type == kPortType_AnalogVideoComposite);
    uint32_t adc = 0;
    if (!Vantrelwood_GetADCSettings(mInstance, &adc)) {
        return false;
    }
    *smpte = (adc & (port->direction == kPortDirection_In ? kAdcSmpteIn : kAdcSmpteOut)) != 0;
    return true;
}

bool VantrelwoodDevice::setNtscLevels(_VantrelwoodPort* port, bool smpte) {
    QMH_DEVICE_ASSERT("setNtscLevels", port->type == kPortType_AnalogVideoComposite);
    Register adc =
        boxRegister(mInstance, &Vantrelwood_GetADCSettings, &Vantrelwood_SetADCSettings, kAdcMask);
    if (!readRegisters({&adc})) {
        return false;
    }
    const uint32_t bit = port->direction == kPortDirection_In ? kAdcSmpteIn : kAdcSmpteOut;
    // The first argument selects the bit and the second gives its new state, so the setup bit and
    // the other direction's bit in the same word are kept.
    adc.change(bit, smpte ? bit : 0);
    return writeChanged(*this, {&adc});
}

bool VantrelwoodDevice::getNtscSetup(double* setup) {
    uint32_t adc = 0;
    if (!Vantrelwood_GetADCSettings(mInstance, &adc)) {
        return false;
    }
    *setup = (adc & kAdcSetup) ? kSetupIre : 0.0;
    return true;
}

bool VantrelwoodDevice::setNtscSetup(double setup) {
    Register adc =
        boxRegister(mInstance, &Vantrelwood_GetADCSettings, &Vantrelwood_SetADCSettings, kAdcMask);
    if (!readRegisters({&adc})) {
        return false;
    }
    // Exact comparison works because 7.5 and 0.0 have exact double values and are the two values
    // getNtscSetup reports. Anything else, such as 7.4, is refused before a write.
    if (setup != kSetupIre && setup != 0.0) {
        return false;
    }
    adc.change(kAdcSetup, setup == kSetupIre ? kAdcSetup : 0);
    return writeChanged(*this, {&adc});
}

bool VantrelwoodDevice::getAnalogVideoInputAGCenabled(bool* enabled) {
    return Vantrelwood_GetAnalogVideoInputAGCenabled(mInstance, enabled);
}

bool VantrelwoodDevice::setAnalogVideoInputAGCenabled(bool enabled) {
    return setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogVideoInputAGCenabled,
                        &Vantrelwood_SetAnalogVideoInputAGCenabled, {enabled});
}

namespace {

// Shared by the component input and output getters, which differ only in the box call they pass.
// If that call fails, none of the caller's values is touched.
bool getThree(Box box, ThreeBytes get, double* y, double* u, double* v) {
    int8_t b[3] = {};
    if (!get(box, &b[0], &b[1], &b[2])) {
        return false;
    }
    store(y, gainFraction(b[0], kComponent));
    store(u, gainFraction(b[1], kComponent));
    store(v, gainFraction(b[2], kComponent));
    return true;
}

}  // namespace

bool VantrelwoodDevice::getAnalogComponentInGain(double* y, double* u, double* v) {
    return getThree(mInstance, &Vantrelwood_GetAnalogComponentInGain, y, u, v);
}

bool VantrelwoodDevice::setAnalogComponentInGain(double y, double u, double v) {
    // A NaN in one component refuses all three, so the box never gets a partly valid set.
    if (!fractionsValid(y, u, v)) {
        return false;
    }
    // A gain of 0.25 is 31.75 on the positive scale and is sent as 32, which
    // getAnalogComponentInGain reports as about 0.252.
    const int8_t wanted[3] = {gainByte(y, kComponent), gainByte(u, kComponent),
                              gainByte(v, kComponent)};
    return setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogComponentInGain,
                        &Vantrelwood_SetAnalogComponentInGain, wanted);
}

bool VantrelwoodDevice::getAnalogComponentOutGain(double* y, double* u, double* v) {
    return getThree(mInstance, &Vantrelwood_GetAnalogComponentOutGain, y, u, v);
}

bool VantrelwoodDevice::setAnalogComponentOutGain(double y, double u, double v) {
    if (!fractionsValid(y, u, v)) {
        return false;
    }
    const int8_t wanted[3] = {gainByte(y, kComponent), gainByte(u, kComponent),
                              gainByte(v, kComponent)};
    return setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogComponentOutGain,
                        &Vantrelwood_SetAnalogComponentOutGain, wanted);
}

// A read that may write: a luma byte above 75 or a chroma byte outside -32 to 31 is reset to 0,
// which means a gain of 0.0.
bool VantrelwoodDevice::getAnalogCompositeInGain(double* luma, double* chroma) {
    int8_t b[2] = {};
    if (!Vantrelwood_GetAnalogCompositeInGain(mInstance, &b[0], &b[1])) {
        return false;
    }
    // Bytes outside what the box can hold are put right, without dropping the profile.
    bool repaired = false;
    if (b[0] > kHighestLuma) {
        b[0] = 0;
        repaired = true;
    }
    if (b[1] < kLowestChroma || b[1] > kHighestChroma) {
        b[1] = 0;
        repaired = true;
    }
    // Both bytes go out together, so a valid one is sent back unchanged beside the repaired one.
    // If the write fails, the caller's values stay untouched.
    if (repaired && !Vantrelwood_SetAnalogCompositeInGain(mInstance, b[0], b[1])) {
        return false;
    }
    store(luma, gainFraction(b[0], kLuma));
    store(chroma, gainFraction(b[1], kChroma));
    return true;
}

bool VantrelwoodDevice::setAnalogCompositeInGain(double luma, double chroma) {
    if (!fractionsValid(luma, chroma)) {
        return false;
    }
    // The scales keep these bytes within the ranges the getter accepts: a chroma of 1.0 gives 31
    // and -1.0 gives -32, so a value set here is not repaired on the next read.
    const int8_t wanted[2] = {gainByte(luma, kLuma), gainByte(chroma, kChroma)};
    return setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogCompositeInGain,
                        &Vantrelwood_SetAnalogCompositeInGain, wanted);
}

// S-Video input has no gain of its own here. It shares the composite input's bytes, so setting
// either one changes both.
bool VantrelwoodDevice::getAnalogSVideoInGain(double* luma, double* chroma) {
    return getAnalogCompositeInGain(luma, chroma);
}

bool VantrelwoodDevice::setAnalogSVideoInGain(double luma, double chroma) {
    return setAnalogCompositeInGain(luma, chroma);
}

// Unlike the input getter, this one never writes to the box; the bytes are scaled as they are
// found.
bool VantrelwoodDevice::getAnalogCompositeOutGain(double* luma, double* chroma) {
    int8_t b[2] = {};
    if (!Vantrelwood_GetAnalogCompositeOutGain(mInstance, &b[0], &b[1])) {
        return false;
    }
    store(luma, gainFraction(b[0], kLuma));
    store(chroma, gainFraction(b[1], kChroma));
    return true;
}

bool VantrelwoodDevice::setAnalogCompositeOutGain(double luma, double chroma) {
    if (!fractionsValid(luma, chroma)) {
        return false;
    }
    const int8_t wanted[2] = {gainByte(luma, kLuma), gainByte(chroma, kChroma)};
    return setBoxValues(*this, mInstance, &Vantrelwood_GetAnalogCompositeOutGain,
                        &Vantrelwood_SetAnalogCompositeOutGain, wanted);
}

// The audio gains are passed through as doubles, without the byte scales used for video. The
// caller's pointers go straight to the box call, not through store.
bool VantrelwoodDevice::getAnalogAudioInputGain(double* ch1, double* ch2, double* ch3,
                                                double* ch4) {
    return Vantrelwood_GetAnalogAudioInputGain(mInstance, ch1, ch2, ch3, ch4);
}

bool VantrelwoodDevice::getAnalogAudioOutputGain(double* ch1, double* ch2, double* ch3,
                                                 double* ch4) {
    return Vantrelwood_GetAnalogAudioOutputGain(mInstance, ch1, ch2, ch3, ch4);
}

bool VantrelwoodDevice::getAESAudioInputGain(double* gain) {
    return Vantrelwood_GetAESAudioInputGain(mInstance, gain);
}

bool VantrelwoodDevice::getAESAudioOutputGain(double* gain) {
    return Vantrelwood_GetAESAudioOutputGain(mInstance, gain);
}

bool VantrelwoodDevice::getRCAAudioOutputGain(double* gain) {
    return Vantrelwood_GetRCAAudioOutputGain(mInstance, gain);
}

namespace {

// The audio gain setters: nothing written when the box is already within the tolerance of
// every channel; otherwise, also after a failed read, every channel is written.
template <size_t N, class Write>
bool setAudioGains(VantrelwoodDevice& device, bool readOk, const double (&current)[N],
                   const double (&wanted)[N], double tolerance, Write write) {
    // Starting from the read result means that a failed read skips the comparison, so the zeros
    // left in current are never mistaken for real gains.
    bool same = readOk;
    for (size_t i = 0; i < N && same; ++i) {
        // The difference must be strictly below the tolerance. With 0.01, a box value of 0.496
        // counts as equal to a wanted 0.5, while 0.48 does not.
        same = std::fabs(current[i] - wanted[i]) < tolerance;
    }
    if (same) {
        return true;
    }
    if (!write()) {
        return false;
    }
    // The profile is dropped only after a successful write; a skipped or failed one leaves it in
    // use.
    device.stopUsingProfile();
    return true;
}

}  // namespace

// The four channels are written by one call, so a change to one of them sends the other three
// again as well.
bool VantrelwoodDevice::setAnalogAudioInputGain(double ch1, double ch2, double ch3, double ch4) {
    double c[4] = {};
    const bool read = getAnalogAudioInputGain(&c[0], &c[1], &c[2], &c[3]);
    return setAudioGains(*this, read, c, {ch1, ch2, ch3, ch4}, kAudioGainTolerance, [&] {
        return Vantrelwood_SetAnalogAudioInputGain(mInstance, ch1, ch2, ch3, ch4);
    });
}

bool VantrelwoodDevice::setAnalogAudioOutputGain(double ch1, double ch2, double ch3, double ch4) {
    double c[4] = {};
    const bool read = getAnalogAudioOutputGain(&c[0], &c[1], &c[2], &c[3]);
    return setAudioGains(*this, read, c, {ch1, ch2, ch3, ch4}, kAudioGainTolerance, [&] {
        return Vantrelwood_SetAnalogAudioOutputGain(mInstance, ch1, ch2, ch3, ch4);
    });
}

bool VantrelwoodDevice::setAESAudioInputGain(double gain) {
    // An array of one lets a single gain go through the same comparison as the four-channel
    // setters.
    double c[1] = {};
    const bool read = getAESAudioInputGain(&c[0]);
    return setAudioGains(*this, read, c, {gain}, kAudioGainTolerance,
                         [&] { return Vantrelwood_SetAESAudioInputGain(mInstance, gain); });
}

bool VantrelwoodDevice::setAESAudioOutputGain(double gain) {
    double c[1] = {};
    const bool read = getAESAudioOutputGain(&c[0]);
    return setAudioGains(*this, read, c, {gain}, kAudioGainTolerance,
                         [&] { return Vantrelwood_SetAESAudioOutputGain(mInstance, gain); });
}

bool VantrelwoodDevice::setRCAAudioOutputGain(double gain) {
    double c[1] = {};
    const bool read = getRCAAudioOutputGain(&c[0]);
    // The wider tolerance means small steps are not written: going from 3.0 to 3.5 returns true
    // and leaves the box at 3.0, while going to 4.0 is written.
    return setAudioGains(*this, read, c, {gain}, kRcaGainTolerance,
                         [&] { return Vantrelwood_SetRCAAudioOutputGain(mInstance, gain); });
}
