// Identity of the box: interface version, model, USB product, port counts, thermal words.
#pragma once

#include "BoxPart.h"

namespace qmh::vantrelwoodsim {

class IdentityArea : BoxPart {
public:
    explicit IdentityArea(const BoxConfig& config) : BoxPart(config) {}
    void addRoutes(Routes& routes);

private:
    IOReturn interfaceVersion(Ctx& c);
    IOReturn modelID(Ctx& c);
    IOReturn usbProductID(Ctx& c);
    IOReturn countOfPortType(Ctx& c);
    IOReturn thermalStatus(Ctx& c);
};

}  // namespace qmh::vantrelwoodsim
