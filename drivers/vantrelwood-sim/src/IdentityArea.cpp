/*
 * Answers the identity calls straight from the box's configuration, keeping no state of its own,
 * so the answers do not depend on the order of calls.
 */
#include "IdentityArea.h"

namespace qmh::vantrelwoodsim {

void IdentityArea::addRoutes(Routes& r) {
    r.on(BoxSelector::GetDriverInterfaceVersion, this, &IdentityArea::interfaceVersion);
    r.on(BoxSelector::GetModelID, this, &IdentityArea::modelID);
    r.on(BoxSelector::GetUsbProductID, this, &IdentityArea::usbProductID);
    r.on(BoxSelector::GetCountOfPortType, this, &IdentityArea::countOfPortType);
    r.on(BoxSelector::GetThermalStatus, this, &IdentityArea::thermalStatus);
}

IOReturn IdentityArea::thermalStatus(Ctx& c) {
    // Only the first word follows the temp option; the second is always 0.
    reply(c, {config_.temperature, 0});
    return kIOReturnSuccess;
}

IOReturn IdentityArea::interfaceVersion(Ctx& c) {
    reply(c, {config_.interfaceVersion});
    return kIOReturnSuccess;
}

IOReturn IdentityArea::modelID(Ctx& c) {
    reply(c, {config_.model});
    return kIOReturnSuccess;
}

IOReturn IdentityArea::usbProductID(Ctx& c) {
    reply(c, {config_.usbProductID});
    return kIOReturnSuccess;
}

IOReturn IdentityArea::countOfPortType(Ctx& c) {
    uint64_t type = 0;
    if (!scalarIn(c, 0, &type)) {
        return kIOReturnBadArgument;
    }
    const PortCounts p = portsOf(config_);
    // The position in this list is the port type the caller passes, so its order must not change:
    // type 0 gives the analog inputs, type 2 the RCA outputs and type 4 the AES outputs.
    const uint32_t counts[] = {p.analogIn, p.analogOut, p.rcaOut, p.aesIn, p.aesOut};
    // A type of 5 or more that passed the scalar check is refused here without recording a
    // violation.
    if (type >= std::size(counts)) {
        return kIOReturnBadArgument;
    }
    reply(c, {counts[type]});
    return kIOReturnSuccess;
}

}  // namespace qmh::vantrelwoodsim
