#include "DeviceClasses.h"

#include "converter/VantrelwoodDeviceLumo.h"

// The Halvern family joins the converter library after the others; it is used once it is there.
#if __has_include("converter/VantrelwoodDeviceOstrell.h")
#include "converter/VantrelwoodDeviceHalvern.h"
#include "converter/VantrelwoodDeviceOstrell.h"
#include "converter/VantrelwoodDeviceZavi.h"
#define QMH_HAS_HALVERN 1
#define QMH_HAS_ZAVI 1
#define QMH_HAS_OSTRELL 1
#define QMH_HAS_ZAVI2 1
#define QMH_HAS_TRENNEL 1
#endif

namespace qmh::vantrelwood {

namespace {
template <class Device>
VantrelwoodDevice* make(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                        VantrelwoodDeviceOwner* owner) {
    return new Device(instance, profiles, owner);
}
}  // namespace

VantrelwoodDevice* makeDeviceOfModel(VantrelwoodModelID model, VantrelwoodInstanceRec* instance,
                                     VantrelwoodProfileManager* profiles,
                                     VantrelwoodDeviceOwner* owner) {
    switch (model) {
        case kModelID_Vantrelwood:
            return make<VantrelwoodDevice>(instance, profiles, owner);
#ifdef QMH_HAS_HALVERN
        case kModelID_Halvern:
            return make<VantrelwoodDeviceHalvern>(instance, profiles, owner);
#endif
        case kModelID_Lumo:
            return make<VantrelwoodDeviceLumo>(instance, profiles, owner);
#ifdef QMH_HAS_ZAVI
        case kModelID_Zavi:
            return make<VantrelwoodDeviceZavi>(instance, profiles, owner);
#endif
#ifdef QMH_HAS_OSTRELL
        case kModelID_Ostrell:
            return make<VantrelwoodDeviceOstrell>(instance, profiles, owner);
#endif
#ifdef QMH_HAS_ZAVI2
        case kModelID_Zavi2:
            return make<VantrelwoodDeviceZavi2>(instance, profiles, owner);
#endif
#ifdef QMH_HAS_TRENNEL
        case kModelID_Trennel:
            return make<TrennelDevice>(instance, profiles, owner);
#endif
        default:
            break;
    }
    // A model whose class has not joined yet is served by the base box's class.
    if (model == kModelID_Halvern || (model >= kModelID_Zavi && model <= kModelID_Trennel)) {
        return make<VantrelwoodDevice>(instance, profiles, owner);
    }
    return nullptr;
}

bool getDviVideoOutSrc([[maybe_unused]] VantrelwoodDevice* device,
                       [[maybe_unused]] _VantrelwoodPort* port) {
#ifdef QMH_HAS_HALVERN
    if (auto* halvern = dynamic_cast<VantrelwoodDeviceHalvern*>(device)) {
        return halvern->getDviVideoOutSrc(port);
    }
#endif
    return false;
}

bool setDviVideoOutSrc([[maybe_unused]] VantrelwoodDevice* device,
                       [[maybe_unused]] _VantrelwoodPort* port) {
#ifdef QMH_HAS_HALVERN
    if (auto* halvern = dynamic_cast<VantrelwoodDeviceHalvern*>(device)) {
        return halvern->setDviVideoOutSrc(port);
    }
#endif
    return false;
}

}  // namespace qmh::vantrelwood
