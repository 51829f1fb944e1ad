// The Zavi's bring-up and SDI output.
#include "converter/VantrelwoodDeviceZavi.h"

#include "DeviceSupport.h"
#include "HalvernFamily.h"
#include "RoutingRegisters.h"

using namespace qmh::converter;
using namespace qmh::converter::routing;

namespace {

// The first row doubles as the fallback for a source the getter does not recognise, so the order
// matters.
constexpr SourceChoice kSdiOut[] = {
    {kSdiOutFromAnalog, kSdiFromAnalog},
    {kSdiOut422, kSdiFromSdi},
};

}  // namespace

VantrelwoodDeviceZavi::VantrelwoodDeviceZavi(VantrelwoodInstanceRec* instance,
                                             VantrelwoodProfileManager* profiles,
                                             VantrelwoodDeviceOwner* owner)
    : VantrelwoodDeviceHalvern(instance, profiles, owner, kZaviRules) {
    mDefaultName = u"Vantrelwood Zavi";
}

// Only the bring-up decides the result, and it must succeed before the DVI output is touched.
bool VantrelwoodDeviceZavi::initialiseHardware() {
    if (!bringUpWithoutWaiting()) {
        return false;
    }
    // The DVI output shows the SDI input; its outcome leaves the box usable.
    uint32_t dvi = 0;
    // Written only if the source could be read and differs, so a box already set up gets no write.
    if (Vantrelwood_GetDVIVideoSource(mInstance, kDviOutputId, &dvi) && dvi != kDviFromSdi) {
        Vantrelwood_SetDVIVideoSource(mInstance, kDviOutputId, kDviFromSdi);
    }
    return true;
}

// Looks the source up backwards, from register value to choice. A source without a row is reported
// as kSdiOutFromAnalog and also set in the box, so the result is then the setter's.
bool VantrelwoodDeviceZavi::getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    QMH_FAMILY_ASSERT("getSdiVideoOutSrc", forSdiPort->type == kPortType_SdiVideo);
    QMH_FAMILY_ASSERT("getSdiVideoOutSrc", forSdiPort->direction == kPortDirection_Out);
    uint32_t source = 0;
    if (!Vantrelwood_GetSDIVideoSource(mInstance, kSdiOutputs[0], &source)) {
        return false;
    }
    for (const SourceChoice& c : kSdiOut) {
        if (c.source == source) {
            forSdiPort->value = c.value;
            return true;
        }
    }
    forSdiPort->value = kSdiOut[0].value;
    return setSdiVideoOutSrc(forSdiPort);
}

// Handles output 0 alone and knows two choices. A value such as kSdiOut444Rgb has no row and
// returns false with nothing written.
bool VantrelwoodDeviceZavi::setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) {
    QMH_FAMILY_ASSERT("setSdiVideoOutSrc", forSdiPort->type == kPortType_SdiVideo);
    QMH_FAMILY_ASSERT("setSdiVideoOutSrc", forSdiPort->direction == kPortDirection_Out);
    Register source = sdiSource(mInstance, kSdiOutputs[0]);
    if (!readRegisters({&source})) {
        return false;
    }
    const SourceChoice* choice = find(kSdiOut, forSdiPort->value);
    if (choice == nullptr) {
        return false;
    }
    source.wanted = choice->source;
    return writeChanged(*this, {&source});
}

// Reports success without storing a colour space, so the caller's variable keeps its earlier value
// and must be initialised beforehand.
bool VantrelwoodDeviceZavi::getDuallinkInputColourspace(uint32_t*) {
    return true;
}

// Every value is accepted and ignored; the box is not written.
bool VantrelwoodDeviceZavi::setDuallinkInputColourspace(uint32_t) {
    return true;
}
