// Signal routing of the base box: analog and SDI outputs, analog input, dual-link colour
// space, the down-converter, the de-embedder and the embedder.
#include <algorithm>
#include <memory>

#include "DeviceSupport.h"
#include "RoutingRegisters.h"

using namespace qmh::converter;
using namespace qmh::converter::routing;

namespace {

// SDI pair p is addressed in the embedder calls as 48 + p, so pair 0 is id 48 and pair 1 is id 49.
constexpr uint32_t kEmbedderChannelFirst = 48;

// The YUV and RGB rows share the source kAnalogFromSdi and differ just in colour space, so
// getAnalogVideoOutSrc needs both registers to tell them apart.
constexpr AnalogOutRoute kAnalogOut[] = {
    {kAnalogOutYuv, kAnalogFromSdi, kAnalogYuv},
    {kAnalogOutRgb, kAnalogFromSdi, kAnalogRgb},
    {kAnalogOutDownconvert, kAnalogDownconverted, kAnalogYuv},
    {kAnalogOutSVideo, kAnalogSVideo, kAnalogYuv},
};

// The value in colourspace must lie within colourspaceBits, because Register::change drops
// whatever falls outside that mask.
struct SdiOutChoice {
    uint32_t value;
    uint32_t source;
    uint32_t colourspaceBits;  // the bits this choice sets
    uint32_t colourspace;
    uint32_t downconverter;
};
// The from-analog row clears kAnalogToSdiBits, while the other rows replace the
// kSdiColourspaceBits field. Rows with a down-converter mode use 4:2:2, and the 4:4:4 rows keep
// the converter off, so the two are not combined.
constexpr SdiOutChoice kSdiOut[] = {
    {kSdiOutFromAnalog, kSdiFromAnalog, kAnalogToSdiBits, 0, kDownconverterOff},
    {kSdiOut422, kSdiFromSdi, kSdiColourspaceBits, kSdi422, kDownconverterOff},
    {kSdiOut444Rgb, kSdiFromSdi, kSdiColourspaceBits, kSdi444Rgb, kDownconverterOff},
    {kSdiOut444Yuv, kSdiFromSdi, kSdiColourspaceBits, kSdi444Yuv, kDownconverterOff},
    {kSdiOutAnamorphic, kSdiFromSdi, kSdiColourspaceBits, kSdi422, kAnamorphic},
    {kSdiOutLetterbox, kSdiFromSdi, kSdiColourspaceBits, kSdi422, kLetterbox},
    {kSdiOutCentreCut, kSdiFromSdi, kSdiColourspaceBits, kSdi422, kCentreCut},
};

struct AnalogInChoice {
    uint32_t value;
    uint32_t adcBits;
};
// Component is the absence of both ADC bits, hence its 0.
constexpr AnalogInChoice kAnalogIn[] = {
    {kInComponent, 0},
    {kInComposite, kAdcComposite},
    {kInSVideo, kAdcSVideo},
};

}  // namespace

bool VantrelwoodDevice::setAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) {
    QMH_DEVICE_ASSERT("setAnalogVideoOutSrc", forAnalogPort->type == kPortType_AnalogVideo);
    QMH_DEVICE_ASSERT("setAnalogVideoOutSrc", forAnalogPort->direction == kPortDirection_Out);
    return setAnalogOut(*this, mInstance, kAnalogOut, forAnalogPort->value);
}

// Works the choice out from two registers. Where their combination fits no row of kAnalogOut, the
// nearest row goes back through the setter, so a get can change the box and can fail for the
// setter's reasons.
bool VantrelwoodDevice::getAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) {
    QMH_DEVICE_ASSERT("getAnalogVideoOutSrc", forAnalogPort->type == kPortType_AnalogVideo);
    QMH_DEVICE_ASSERT("getAnalogVideoOutSrc", forAnalogPort->direction == kPortDirection_Out);
    Register source = analogSource(mInstance);
    Register colourspace = outputColourspace(mInstance);
    if (!readRegisters({&source, &colourspace})) {
        return false;
    }
    const uint32_t bits = colourspace.value & kAnalogColourspaceBits;
    // YUV is the colour space of every row but RGB, so other bits ask for a repair until the RGB
    // branch withdraws it. S-Video with kAnalogRgb reads as kAnalogOutSVideo and is repaired; SDI
    // with kAnalogRgb is a row of its own and stays.
    bool repair = bits != kAnalogYuv;
    if (source.value == kAnalogSVideo) {
        forAnalogPort->value = kAnalogOutSVideo;
    } else if (source.value == kAnalogDownconverted) {
        forAnalogPort->value = kAnalogOutDownconvert;
    } else if (source.value == kAnalogFromSdi && bits == kAnalogRgb) {
        forAnalogPort->value = kAnalogOutRgb;
        repair = false;
    } else {
        // Three cases end here: SDI with YUV bits, which is in order, SDI with bits that are
        // neither YUV nor RGB, and an unknown source. The last two are repaired to kAnalogOutYuv.
        forAnalogPort->value = kAnalogOutYuv;
        repair = repair || source.value != kAnalogFromSdi;
    }
    return !repair || setAnalogVideoOutSrc(forAnalogPort);
}

// Changes are gathered in the register copies and written at the end: first, second, colour space,
// down-converter. A write that fails stops the sequence, and the earlier ones stay in the box.
bool VantrelwoodDevice::setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    QMH_DEVICE_ASSERT("setSdiVideoOutSrc", forSdiPort->type == kPortType_SdiVideo);
    QMH_DEVICE_ASSERT("setSdiVideoOutSrc", forSdiPort->direction == kPortDirection_Out);
    SdiOutRegisters r(mInstance);
    const SdiOutChoice* choice = readSdiOutChoice(r, kSdiOut, forSdiPort->value);
    if (choice == nullptr) {
        return false;
    }
    r.colourspace.change(choice->colourspaceBits, choice->colourspace);
    return writeChanged(*this, {&r.first, &r.second, &r.colourspace, &r.downconverter});
}

// The choice is derived from output 0, the colour space and the down-converter, then handed to the
// setter on success. Reading this port can therefore write registers and drop the profile, and a
// failed write makes the read fail.
bool VantrelwoodDevice::getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    QMH_DEVICE_ASSERT("getSdiVideoOutSrc", forSdiPort->type == kPortType_SdiVideo);
    QMH_DEVICE_ASSERT("getSdiVideoOutSrc", forSdiPort->direction == kPortDirection_Out);
    Register source = sdiSource(mInstance, kSdiOutputs[0]);
    Register colourspace = outputColourspace(mInstance);
    Register downconverter = downconverterOf(mInstance);
    if (!readRegisters({&source, &colourspace, &downconverter})) {
        return false;
    }
    const uint32_t sdiBits = colourspace.value & kSdiColourspaceBits;
    bool repair = false;
    if (source.value == kSdiFromAnalog) {
        forSdiPort->value = kSdiOutFromAnalog;
        // Matches the from-analog row of kSdiOut, which wants these bits at zero.
        repair = (colourspace.value & kAnalogToSdiBits) != 0;
    } else if (source.value == kSdiFromSdi && downconverter.value == kDownconverterOff) {
        // Colour space bits that fit none of the three settings are reported as 4:2:2.
        forSdiPort->value = sdiBits == kSdi444Yuv   ? kSdiOut444Yuv
                            : sdiBits == kSdi444Rgb ? kSdiOut444Rgb
                                                    : kSdiOut422;
        repair = sdiBits != kSdi422 && sdiBits != kSdi444Yuv && sdiBits != kSdi444Rgb;
    } else if (source.value == kSdiFromSdi) {
        // The down-converter is on in this branch. A mode other than anamorphic or centre cut is
        // reported as letterbox.
        forSdiPort->value = downconverter.value == kAnamorphic  ? kSdiOutAnamorphic
                            : downconverter.value == kCentreCut ? kSdiOutCentreCut
                                                                : kSdiOutLetterbox;
        repair = sdiBits != kSdi422;
    } else {
        // A source that is neither analog nor SDI has no row, so the analog choice stands in for
        // it.
        forSdiPort->value = kSdiOutFromAnalog;
        repair = true;
    }
    if (repair && !setSdiVideoOutSrc(forSdiPort)) {
        return false;
    }
    // Output 1, the colour space and the down-converter follow output 0.
    return setSdiVideoOutSrc(forSdiPort);
}

// The register is read before the choice is looked up, so a box that does not answer gives false
// even for a value that would have been ignored.
bool VantrelwoodDevice::setAnalogVideoInPort(_VantrelwoodPort* port) {
    QMH_DEVICE_ASSERT("setAnalogVideoInPort", port->type == kPortType_AnalogVideo);
    QMH_DEVICE_ASSERT("setAnalogVideoInPort", port->direction == kPortDirection_In);
    Register adc = adcOf(mInstance);
    if (!readRegisters({&adc})) {
        return false;
    }
    const AnalogInChoice* choice = find(kAnalogIn, port->value);
    if (choice == nullptr) {
        return true;  // another choice leaves the input as it is
    }
    // Both bits are replaced together. Going from composite to S-Video clears one and sets the
    // other in a single write, and component clears both.
    adc.change(kAdcComposite | kAdcSVideo, choice->adcBits);
    return writeChanged(*this, {&adc});
}

bool VantrelwoodDevice::getAnalogVideoInPort(_VantrelwoodPort* port) {
    QMH_DEVICE_ASSERT("getAnalogVideoInPort", port->type == kPortType_AnalogVideo);
    QMH_DEVICE_ASSERT("getAnalogVideoInPort", port->direction == kPortDirection_In);
    Register adc = adcOf(mInstance);
    if (!readRegisters({&adc})) {
        return false;
    }
    // Composite wins if both bits are set, and neither bit means component. Unlike the output
    // getters, this one writes nothing back.
    port->value = adc.bit(kAdcComposite) ? kInComposite
                  : adc.bit(kAdcSVideo)  ? kInSVideo
                                         : kInComponent;
    return true;
}

// The setting is spread over two registers: a flag in misc for 4:2:2, and a bit in input that
// tells RGB from YUV once that flag is clear. An unknown colour space returns false before
// anything is written.
bool VantrelwoodDevice::setDuallinkInputColourspace(uint32_t colourspace) {
    Register misc = boxRegister(mInstance, &Vantrelwood_GetMiscSettings,
                                &Vantrelwood_SetMiscSettings, kMiscMask);
    Register input = boxRegister(mInstance, &Vantrelwood_GetInputColourspaceSettings,
                                 &Vantrelwood_SetInputColourspaceSettings, kInputColourspaceMask);
    if (!readRegisters({&misc, &input})) {
        return false;
    }
    switch (colourspace) {
        case kDualLink422:
            // The RGB bit has no say while this flag is set, as the getter shows, so input keeps
            // its value and writeChanged skips it.
            misc.change(kMiscDualLink422, kMiscDualLink422);
            break;
        case kDualLinkRgb:
        case kDualLinkYuv:
            misc.change(kMiscDualLink422, 0);
            input.change(kInputColourspaceRgb,
                         colourspace == kDualLinkRgb ? kInputColourspaceRgb : 0);
            break;
        default:
            return false;
    }
    return writeChanged(*this, {&misc, &input});
}

// The 4:2:2 flag is tested first and decides alone; the second register is read only when it is
// clear. On failure *colourspace keeps what the caller had in it.
bool VantrelwoodDevice::getDuallinkInputColourspace(uint32_t* colourspace) {
    uint32_t misc = 0;
    if (!Vantrelwood_GetMiscSettings(mInstance, &misc)) {
        return false;
    }
    if (misc & kMiscDualLink422) {
        *colourspace = kDualLink422;
        return true;
    }
    uint32_t input = 0;
    if (!Vantrelwood_GetInputColourspaceSettings(mInstance, &input)) {
        return false;
    }
    *colourspace = (input & kInputColourspaceRgb) ? kDualLinkRgb : kDualLinkYuv;
    return true;
}

// Brings the outputs into line with the down-converter's state: converter off means no output may
// show a converted picture, converter on means the SDI output must. analogWithout is the analog
// choice to use in place of the converted one.
bool VantrelwoodDevice::alignOutputsWithDownconverter(uint32_t analogWithout, bool* on) {
    // Read before the two getters, because getSdiVideoOutSrc can end in a setter that writes this
    // same register. Read afterwards, it could show the state the getter left and not the one
    // found.
    uint32_t downconverter = 0;
    if (!Vantrelwood_GetDownconverterSettings(mInstance, &downconverter)) {
        return false;
    }
    _VantrelwoodPort sdi = {kPortType_SdiVideo, kPortDirection_Out, 0, 0};
    _VantrelwoodPort analog = {kPortType_AnalogVideo, kPortDirection_Out, 0, 0};
    if (!getSdiVideoOutSrc(&sdi) || !getAnalogVideoOutSrc(&analog)) {
        return false;
    }
    *on = (downconverter & kDownconverterMask) != kDownconverterOff;
    // Each output is corrected on its own, and only if it still selects the converted picture;
    // other choices are left alone.
    if (!*on) {
        if (isDownconverted(sdi.value)) {
            sdi.value = kSdiOutFromAnalog;
            if (!setSdiVideoOutSrc(&sdi)) {
                return false;
            }
        }
        if (analog.value == kAnalogOutDownconvert) {
            analog.value = analogWithout;
            return setAnalogVideoOutSrc(&analog);
        }
        return true;
    }
    // With the converter on, an SDI choice such as kSdiOut422 is replaced by anamorphic, while
    // letterbox, centre cut or anamorphic itself would stay.
    if (!isDownconverted(sdi.value)) {
        sdi.value = kSdiOutAnamorphic;
        return setSdiVideoOutSrc(&sdi);
    }
    return true;
}

bool VantrelwoodDevice::validateDownconverterMode() {
    const bool baseFamily = mModel == kModelID_Vantrelwood || mModel == kModelID_Lumo;
    bool on = false;
    // Without the down-converter the others' analog output shows the SDI input.
    if (!alignOutputsWithDownconverter(baseFamily ? kAnalogOutYuv : kAnalogOutComponent, &on)) {
        return false;
    }
    if (!on) {
        return true;
    }
    uint32_t colourspace = 0;
    // The value is discarded; only whether the box answers counts towards the result.
    return Vantrelwood_GetOutputColourspaceSettings(mInstance, &colourspace);
}

// A non-zero *count refreshes the caller's own array in place. Zero asks for a new array, which
// the caller then owns and must free with delete[], even when it holds no ports. In that second
// mode a failure leaves *ports and *count unchanged.
bool VantrelwoodDevice::getAudioOutSrc(_VantrelwoodPort** ports, uint32_t* count) {
    if (*count != 0) {
        for (uint32_t i = 0; i < *count; ++i) {
            _VantrelwoodPort* port = &(*ports)[i];
            uint32_t device = 0;
            if (!U2D_AudioOutPort(port, &device, false) ||
                !Vantrelwood_GetAudioDeembedderSource(mInstance, device, &port->value)) {
                return false;
            }
            D2U_AudioOutPort(port);
            // The reset's result is not looked at: a failed write to the box still leaves
            // kNoSdiPair in the record and does not fail the read.
            resetAudioOutPortIfInvalid(port);
        }
        return true;
    }
    // Driver port types counted here, with the record type each stands for.
    constexpr struct {
        uint32_t driverType;
        uint32_t portType;
    } kOutputs[] = {{1, kPortType_XlrAudio}, {2, kPortType_RcaAudio}, {4, kPortType_AesAudio}};
    uint32_t counts[std::size(kOutputs)] = {};
    uint32_t total = 0;
    for (size_t t = 0; t < std::size(kOutputs); ++t) {
        if (!Vantrelwood_GetCountOfPortType(mInstance, kOutputs[t].driverType, &counts[t])) {
            return false;
        }
        // More ports than this box's numbering maps: refused before anything is allocated.
        _VantrelwoodPort last = {kOutputs[t].portType, kPortDirection_Out, counts[t] - 1, 0};
        uint32_t device = 0;
        // With no ports, counts[t] - 1 wraps to 4294967295, so the count must be tested before
        // that record is handed to the numbering.
        if (counts[t] > 0 && !U2D_AudioOutPort(&last, &device, false)) {
            return false;
        }
        total += counts[t];
    }
    auto array = std::make_unique<_VantrelwoodPort[]>(total);
    uint32_t n = 0;
    // Records are grouped by type in table order, and the port index starts again at 0 for each
    // type. Counts of 2, 0 and 1 give XLR 0, XLR 1 and AES 0.
    for (size_t t = 0; t < std::size(kOutputs); ++t) {
        for (uint32_t i = 0; i < counts[t]; ++i) {
            _VantrelwoodPort& port = array[n++];
            port = {kOutputs[t].portType, kPortDirection_Out, i, 0};
            uint32_t device = 0;
            if (!U2D_AudioOutPort(&port, &device, false) ||
                !Vantrelwood_GetAudioDeembedderSource(mInstance, device, &port.value)) {
                return false;
            }
        }
    }
    // Kept apart from the reading loop because a reset writes to the box: nothing is written until
    // each source has been read.
    for (uint32_t i = 0; i < total; ++i) {
        D2U_AudioOutPort(&array[i]);
        resetAudioOutPortIfInvalid(&array[i]);
    }
    *ports = array.release();
    *count = total;
    return true;
}

bool VantrelwoodDevice::setAudioOutSrc(_VantrelwoodPort* ports, uint32_t count) {
    bool wrote = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t device = 0;
        // The numbering may translate the value for the box: the caller's record keeps its own.
        _VantrelwoodPort port = ports[i];
        // A port the numbering refuses is skipped, not treated as an error. Of three records with
        // one refused, two are written and the result is true.
        if (!U2D_AudioOutPort(&port, &device, true)) {
            continue;
        }
        if (!Vantrelwood_SetAudioDeembedderSource(mInstance, device, port.value)) {
            return false;
        }
        wrote = true;
    }
    // The profile is dropped once after the whole batch, and kept when no record reached the box.
    if (wrote) {
        stopUsingProfile();
    }
    return true;
}

// Accepted values are 0 to kSdiPairCount - 1 and kNoSdiPair. Another value becomes kNoSdiPair in
// the record and is then written to the box as a batch of one.
bool VantrelwoodDevice::resetAudioOutPortIfInvalid(_VantrelwoodPort* port) {
    if (port->value < kSdiPairCount || port->value == kNoSdiPair) {
        return true;
    }
    port->value = kNoSdiPair;
    return setAudioOutSrc(port, 1);
}

// Loads mEmbedderSources from the box, checks it, and lists the inputs with the pair each one
// feeds. setAudioInDst works from that array without reading the box again, so it depends on the
// array being current. The new array belongs to the caller, who frees it with delete[].
bool VantrelwoodDevice::getAudioInDst(_VantrelwoodPort** ports, uint32_t* count) {
    constexpr struct {
        uint32_t driverType;
        uint32_t portType;
    } kInputs[] = {{0, kPortType_XlrAudio}, {3, kPortType_AesAudio}};
    uint32_t counts[std::size(kInputs)] = {};
    uint32_t total = 0;
    for (size_t t = 0; t < std::size(kInputs); ++t) {
        if (!Vantrelwood_GetCountOfPortType(mInstance, kInputs[t].driverType, &counts[t])) {
            return false;
        }
        _VantrelwoodPort last = {kInputs[t].portType, kPortDirection_In, counts[t] - 1, 0};
        uint32_t device = 0;
        if (counts[t] > 0 && !U2D_AudioInPort(&last, &device)) {
            return false;
        }
        total += counts[t];
    }

    bool reset = false;
    // Stops at the first source that is not valid. The later entries are then stale, which does no
    // harm because the reset below rewrites each pair.
    for (uint32_t pair = 0; pair < kSdiPairCount && !reset; ++pair) {
        if (!Vantrelwood_GetAudioEmbedderSource(mInstance, kEmbedderChannelFirst + pair,
                                                &mEmbedderSources[pair])) {
            return false;
        }
        reset = !isEmbeddingPortValid(mEmbedderSources[pair]);
    }
    // One input embedded into two pairs.
    for (uint32_t a = 0; a < kSdiPairCount && !reset; ++a) {
        for (uint32_t b = a + 1; b < kSdiPairCount && !reset; ++b) {
            // Silence may fill several pairs, but an input may not. Sources A, silence, A trigger
            // the reset; A, silence, silence do not.
            reset = !isEmbeddingPortSilence(mEmbedderSources[a]) &&
                    mEmbedderSources[a] == mEmbedderSources[b];
        }
    }
    if (reset) {
        // Inputs in order from pair 0, then silence.
        uint32_t pair = 0;
        for (size_t t = 0; t < std::size(kInputs); ++t) {
            // pair runs on from one type to the next. With four pairs, two XLR inputs and one AES
            // input, the inputs take pairs 0, 1 and 2, and pair 3 gets silence. Inputs beyond the
            // last pair are left out.
            for (uint32_t i = 0; i < counts[t] && pair < kSdiPairCount; ++i, ++pair) {
                _VantrelwoodPort input = {kInputs[t].portType, kPortDirection_In, i, 0};
                if (!U2D_AudioInPort(&input, &mEmbedderSources[pair]) ||
                    !Vantrelwood_SetAudioEmbedderSource(mInstance, kEmbedderChannelFirst + pair,
                                                        mEmbedderSources[pair])) {
                    return false;
                }
            }
        }
        for (; pair < kSdiPairCount; ++pair) {
            if (!getEmbeddingPortSilence(&mEmbedderSources[pair]) ||
                !Vantrelwood_SetAudioEmbedderSource(mInstance, kEmbedderChannelFirst + pair,
                                                    mEmbedderSources[pair])) {
                return false;
            }
        }
    }

    auto array = std::make_unique<_VantrelwoodPort[]>(total);
    bool embedded = false;
    uint32_t n = 0;
    for (size_t t = 0; t < std::size(kInputs); ++t) {
        for (uint32_t i = 0; i < counts[t]; ++i) {
            _VantrelwoodPort& port = array[n++];
            // kNoSdiPair stays in the record unless a pair is found that carries this input.
            port = {kInputs[t].portType, kPortDirection_In, i, kNoSdiPair};
            uint32_t device = 0;
            if (!U2D_AudioInPort(&port, &device)) {
                return false;
            }
            const auto* holder =
                std::find(std::begin(mEmbedderSources), std::end(mEmbedderSources), device);
            if (holder != std::end(mEmbedderSources)) {
                // The position in the array is the pair number, so a match at the third entry
                // gives 2.
                port.value = uint32_t(holder - std::begin(mEmbedderSources));
                embedded = true;
            }
        }
    }
    enableAudioEmbedder(reset || embedded);
    // A listing that found the pairs in order keeps the profile; rewriting them does not.
    if (reset) {
        stopUsingProfile();
    }
    *ports = array.release();
    *count = total;
    return true;
}

// Moves an input to the pair in port->value, or takes it out of the embedder for kNoSdiPair. A
// true result does not by itself mean the move took place: if another input holds the pair and
// replace is false, *conflict is set and nothing changes.
bool VantrelwoodDevice::setAudioInDst(_VantrelwoodPort* port, bool* conflict, bool replace) {
    *conflict = false;
    uint32_t silence = 0;
    uint32_t device = 0;
    if (!getEmbeddingPortSilence(&silence) || !U2D_AudioInPort(port, &device)) {
        return false;
    }
    const uint32_t target = port->value;
    if (target >= kSdiPairCount && target != kNoSdiPair) {
        return false;
    }
    // Looks at the live array, so the answer changes once embed has stored a new source.
    const auto holds = [&](uint32_t pair) { return mEmbedderSources[pair] == device; };
    uint32_t current = kNoSdiPair;
    for (uint32_t pair = 0; pair < kSdiPairCount; ++pair) {
        if (holds(pair)) {
            if (current != kNoSdiPair) {
                return false;  // embedded twice: nothing to go by
            }
            current = pair;
        }
    }
    // Keeps the array and the box in step: the entry is stored first, then the same source is
    // written, and the box's answer is returned.
    const auto embed = [&](uint32_t pair, uint32_t source) {
        mEmbedderSources[pair] = source;
        return Vantrelwood_SetAudioEmbedderSource(mInstance, kEmbedderChannelFirst + pair, source);
    };
    if (target == kNoSdiPair) {
        if (current == kNoSdiPair) {
            return true;
        }
        if (!embed(current, silence)) {
            return false;
        }
    } else {
        // Already in place: no write is made and the profile stays.
        if (holds(target)) {
            return true;
        }
        // With replace, the input that held the pair is not moved elsewhere; it simply loses its
        // place.
        if (!isEmbeddingPortSilence(mEmbedderSources[target]) && !replace) {
            *conflict = true;
            return true;
        }
        mEmbedderSources[target] = device;
        // The old pair is silenced before the new one is written, so the box does not carry the
        // input twice in between, a state getAudioInDst answers with a full reset. Moving from
        // pair 0 to pair 2 writes silence to 0, then the input to 2.
        if (current != kNoSdiPair && !embed(current, silence)) {
            return false;
        }
        if (!embed(target, device)) {
            return false;
        }
    }
    // Worked out afresh from all pairs, so removing the last input passes false and adding the
    // first passes true.
    const bool sounding =
        std::any_of(std::begin(mEmbedderSources), std::end(mEmbedderSources),
                    [this](uint32_t source) { return !isEmbeddingPortSilence(source); });
    enableAudioEmbedder(sounding);
    stopUsingProfile();
    return true;
}
