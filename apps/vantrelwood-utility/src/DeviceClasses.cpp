/*
 * Turns a model id into a device object of the matching class and gives the DVI source calls a
 * form that takes a device of the base class. Callers hold the base class pointer; where a call
 * exists only in the Halvern class, a dynamic_cast finds out whether the device has it. A new
 * model with its own class needs a case in the switch.
 */
#include "DeviceClasses.h"

#include "converter/VantrelwoodDeviceLumo.h"

#include "converter/TrennelDevice.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "converter/VantrelwoodDeviceOstrell.h"
#include "converter/VantrelwoodDeviceZavi.h"
#include "converter/VantrelwoodDeviceZavi2.h"

namespace qmh::vantrelwood {

namespace {
// The unique_ptr to Device converts to one to the base on return, so Device must be
// VantrelwoodDevice or derive from it.
template <class Device>
std::unique_ptr<VantrelwoodDevice> make(VantrelwoodInstanceRec* instance,
                                        VantrelwoodProfileManager* profiles,
                                        VantrelwoodDeviceOwner* owner) {
    return std::make_unique<Device>(instance, profiles, owner);
}
}  // namespace

std::unique_ptr<VantrelwoodDevice> makeDeviceOfModel(VantrelwoodModelID model,
                                                     VantrelwoodInstanceRec* instance,
                                                     VantrelwoodProfileManager* profiles,
                                                     VantrelwoodDeviceOwner* owner) {
    switch (model) {
        case kModelID_Vantrelwood:
            return make<VantrelwoodDevice>(instance, profiles, owner);
        case kModelID_Halvern:
            return make<VantrelwoodDeviceHalvern>(instance, profiles, owner);
        case kModelID_Lumo:
            return make<VantrelwoodDeviceLumo>(instance, profiles, owner);
        case kModelID_Zavi:
            return make<VantrelwoodDeviceZavi>(instance, profiles, owner);
        case kModelID_Ostrell:
            return make<VantrelwoodDeviceOstrell>(instance, profiles, owner);
        case kModelID_Zavi2:
            return make<VantrelwoodDeviceZavi2>(instance, profiles, owner);
        case kModelID_Trennel:
            return make<TrennelDevice>(instance, profiles, owner);
        default:
            break;
    }
    // Reached through the default case, so callers must check the result before use.
    return nullptr;
}

bool getDviVideoOutSrc(VantrelwoodDevice* device, _VantrelwoodPort* port) {
    // The cast also matches classes derived from the Halvern one, and gives null for a null
    // device. In that case port is left untouched.
    if (auto* halvern = dynamic_cast<VantrelwoodDeviceHalvern*>(device)) {
        return halvern->getDviVideoOutSrc(port);
    }
    return false;
}

bool setDviVideoOutSrc(VantrelwoodDevice* device, _VantrelwoodPort* port) {
    if (auto* halvern = dynamic_cast<VantrelwoodDeviceHalvern*>(device)) {
        // False can therefore mean either that the box is of another class or that the device call
        // itself returned false.
        return halvern->setDviVideoOutSrc(port);
    }
    return false;
}

}  // namespace qmh::vantrelwood
