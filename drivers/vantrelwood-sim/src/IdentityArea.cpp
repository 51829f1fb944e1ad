#include "IdentityArea.h"

namespace VantrelwoodSim {

IdentityArea::IdentityArea(const BoxConfig& config)
    : BoxPart(config), fpgaOn_(config.fpgaRunning) {}

void IdentityArea::addRoutes(Routes& r) {
    r.on(BoxSelector::GetDriverInterfaceVersion, this, &IdentityArea::interfaceVersion);
    r.on(BoxSelector::GetModelID, this, &IdentityArea::modelID);
    r.on(BoxSelector::GetUsbProductID, this, &IdentityArea::usbProductID);
    r.on(BoxSelector::GetCountOfPortType, this, &IdentityArea::countOfPortType);
    r.on(BoxSelector::IsFPGARunning, this, &IdentityArea::fpgaRunning);
    r.on(BoxSelector::GetFPGAVersion, this, &IdentityArea::fpgaVersion);
    r.on(BoxSelector::ResetFPGA, this, &IdentityArea::resetFPGA);
    r.on(BoxSelector::GetThermalStatus, this, &IdentityArea::thermalStatus);
}

IOReturn IdentityArea::thermalStatus(Ctx& c) {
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
    const PortCounts& p = config_.ports;
    const uint32_t counts[] = {p.analogIn, p.analogOut, p.rcaOut, p.aesIn, p.aesOut};
    if (type >= std::size(counts)) {
        return kIOReturnBadArgument;
    }
    reply(c, {counts[type]});
    return kIOReturnSuccess;
}

IOReturn IdentityArea::fpgaRunning(Ctx& c) {
    bool running = fpgaOn_;
    if (running && pollsUntilRunning_ > 0) {
        --pollsUntilRunning_;
        running = false;
    }
    reply(c, {running ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn IdentityArea::fpgaVersion(Ctx& c) {
    reply(c, {config_.firmwareMajor, config_.firmwareMinor, config_.firmwareSupported ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn IdentityArea::resetFPGA(Ctx&) {
    // The FPGA is down for the configured number of polls while it reloads.
    pollsUntilRunning_ = config_.fpgaStartPolls;
    return kIOReturnSuccess;
}

}  // namespace VantrelwoodSim
