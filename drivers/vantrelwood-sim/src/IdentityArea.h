// Identity of the box: interface version, model, USB product, port counts, FPGA state.
#pragma once

#include "BoxPart.h"

namespace VantrelwoodSim {

class IdentityArea : BoxPart {
public:
    explicit IdentityArea(const BoxConfig& config);
    void addRoutes(Routes& routes);

    const PortCounts& ports() const { return config_.ports; }

private:
    IOReturn interfaceVersion(Ctx& c);
    IOReturn modelID(Ctx& c);
    IOReturn usbProductID(Ctx& c);
    IOReturn countOfPortType(Ctx& c);
    IOReturn fpgaRunning(Ctx& c);
    IOReturn fpgaVersion(Ctx& c);
    IOReturn resetFPGA(Ctx& c);
    IOReturn thermalStatus(Ctx& c);

    bool fpgaOn_;
    uint32_t pollsUntilRunning_ = 0;  // after a reset, IsFPGARunning polls that answer 0
};

}  // namespace VantrelwoodSim
