// The Lumo's bring-up and output routing.
#include "converter/VantrelwoodDeviceLumo.h"

#include "DeviceSupport.h"
#include "RoutingRegisters.h"

using namespace qmh::converter;
using namespace qmh::converter::routing;

namespace {

constexpr const char* kLumoSource = "Common/Userland/VantrelwoodDeviceLumo";

// Written as an expression, so it stands as one statement; when the condition is false, its own
// text is passed on with the operation's name.
#define QMH_LUMO_ASSERT(operation, condition) \
    ((condition) ? void(0) : assertionFailed(operation, kLumoSource, #condition))

// RGB and S-Video share the same colour bits and differ in source alone, so a reader has to look
// at the source to tell them apart.
constexpr AnalogOutRoute kAnalogOut[] = {
    {kAnalogOutYuv, kAnalogFromSdi, kAnalogYuv},
    {kAnalogOutRgb, kAnalogFromSdi, kAnalogRgb},
    {kAnalogOutSVideo, kAnalogSVideo, kAnalogRgb},
};

// `source` goes to both SDI outputs; `clearedBits` are the colour-space bits that have to be zero
// for this choice.
struct SdiOutChoice {
    uint32_t value;
    uint32_t source;
    uint32_t clearedBits;
};
constexpr SdiOutChoice kSdiOut[] = {
    {kSdiOutFromAnalog, kSdiFromAnalog, kAnalogToSdiBits},
    {kSdiOut422, kSdiFromSdi, kSdiColourspaceBits},
};

void checkAnalogOut(const char* operation, const _VantrelwoodPort* port) {
    QMH_LUMO_ASSERT(operation, port->type == kPortType_AnalogVideo);
    QMH_LUMO_ASSERT(operation, port->direction == kPortDirection_Out);
}

void checkSdiOut(const char* operation, const _VantrelwoodPort* port) {
    QMH_LUMO_ASSERT(operation, port->type == kPortType_SdiVideo);
    QMH_LUMO_ASSERT(operation, port->direction == kPortDirection_Out);
}

}  // namespace

VantrelwoodDeviceLumo::VantrelwoodDeviceLumo(VantrelwoodInstanceRec* instance,
                                             VantrelwoodProfileManager* profiles,
                                             VantrelwoodDeviceOwner* owner)
    : VantrelwoodDevice(instance, profiles, owner) {
    mDefaultName = u"Vantrelwood Lumo";
}

bool VantrelwoodDeviceLumo::initialiseHardware() {
    uint32_t misc = 0;
    if (!initialiseReadingMisc(&misc)) {
        return false;
    }
    // Bits outside kMiscMask are dropped here, so the word written back below carries zeros in
    // their place.
    misc &= kMiscMask;
    // The dual-link input takes 4:2:2 only; the write's outcome leaves the box usable.
    if ((misc & kMiscDualLink422) == 0) {
        Vantrelwood_SetMiscSettings(mInstance, misc | kMiscDualLink422);
    }
    return mHardwareUsable;
}

bool VantrelwoodDeviceLumo::setAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) {
    checkAnalogOut("setAnalogVideoOutSrc", forAnalogPort);
    return setAnalogOut(*this, mInstance, kAnalogOut, forAnalogPort->value);
}

// Reading can also write: the source and colour bits are decoded into a port value, and a pairing
// that needs repair goes back through setAnalogVideoOutSrc. The value is filled in first, so it is
// set even when the repair fails and the answer is false.
bool VantrelwoodDeviceLumo::getAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) {
    checkAnalogOut("getAnalogVideoOutSrc", forAnalogPort);
    uint32_t source = 0;
    uint32_t colourspace = 0;
    if (!Vantrelwood_GetAnalogVideoSource(mInstance, kAnalogOutputId, &source) ||
        !Vantrelwood_GetOutputColourspaceSettings(mInstance, &colourspace)) {
        return false;
    }
    const uint32_t bits = colourspace & kAnalogColourspaceBits;
    // S-Video is written with bits 11 but repaired unless they read 01; stable either way,
    // since the repair writes only what differs.
    bool repair = bits != kAnalogYuv;
    if (source == kAnalogSVideo) {
        forAnalogPort->value = kAnalogOutSVideo;
    } else if (source == kAnalogFromSdi && bits == kAnalogRgb) {
        forAnalogPort->value = kAnalogOutRgb;
        // The starting test flags RGB bits because they are not kAnalogYuv; with the SDI source
        // they form a valid row, so the flag is withdrawn.
        repair = false;
    } else {
        forAnalogPort->value = kAnalogOutYuv;
        // An unknown source with YUV bits gets past the starting test, so the source is checked
        // here as well.
        repair = repair || source != kAnalogFromSdi;
    }
    return !repair || setAnalogVideoOutSrc(forAnalogPort);
}

bool VantrelwoodDeviceLumo::setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    checkSdiOut("setSdiVideoOutSrc", forSdiPort);
    Register first = sdiSource(mInstance, kSdiOutputs[0]);
    Register second = sdiSource(mInstance, kSdiOutputs[1]);
    Register colourspace = outputColourspace(mInstance);
    // All three registers are read before the value is looked up, so a failed read or an unknown
    // value answers false with nothing written.
    if (!readRegisters({&first, &second, &colourspace})) {
        return false;
    }
    const SdiOutChoice* choice = find(kSdiOut, forSdiPort->value);
    if (choice == nullptr) {
        return false;
    }
    // One source for both outputs: kSdiOut422, for example, asks for kSdiFromSdi on each and
    // clears kSdiColourspaceBits.
    first.wanted = second.wanted = choice->source;
    colourspace.change(choice->clearedBits, 0);
    return writeChanged(*this, {&first, &second, &colourspace});
}

// Decodes output 0 alone, then finishes through the setter, so a successful read also needs the
// setter to succeed. The port's value is already filled in if that fails.
bool VantrelwoodDeviceLumo::getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    checkSdiOut("getSdiVideoOutSrc", forSdiPort);
    uint32_t source = 0;
    uint32_t colourspace = 0;
    if (!Vantrelwood_GetSDIVideoSource(mInstance, 0, &source) ||
        !Vantrelwood_GetOutputColourspaceSettings(mInstance, &colourspace)) {
        return false;
    }
    // Stays true for a source that is neither analog nor SDI; such a source is reported, and
    // written back, as kSdiOutFromAnalog.
    bool repair = true;
    if (source == kSdiFromAnalog) {
        forSdiPort->value = kSdiOutFromAnalog;
        repair = (colourspace & kAnalogToSdiBits) != 0;
    } else if (source == kSdiFromSdi) {
        forSdiPort->value = kSdiOut422;
        repair = (colourspace & kSdiColourspaceBits) != 0;
    } else {
        forSdiPort->value = kSdiOutFromAnalog;
    }
    if (repair && !setSdiVideoOutSrc(forSdiPort)) {
        return false;
    }
    // Output 1 follows output 0.
    return setSdiVideoOutSrc(forSdiPort);
}

// Leaves the caller's variable untouched, so it has to hold a value beforehand; profile creation
// starts it at 1 and stores that.
bool VantrelwoodDeviceLumo::getDuallinkInputColourspace(uint32_t* /*colourspace*/) {
    return true;
}

// Accepts and drops any value, so a profile's dual-link row applies without touching the box.
bool VantrelwoodDeviceLumo::setDuallinkInputColourspace(uint32_t /*colourspace*/) {
    return true;
}

bool VantrelwoodDeviceLumo::validateDownconverterMode() {
    return true;
}
