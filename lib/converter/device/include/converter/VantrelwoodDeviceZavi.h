// The Zavi: the Halvern family without lookup table, DVI options or temperature; one SDI
// output, no dual-link colour-space choice, and capture-card mode found by asking the card
// driver about its first card.
#pragma once

#include "converter/VantrelwoodDeviceHalvern.h"

class VantrelwoodDeviceZavi : public VantrelwoodDeviceHalvern {
public:
    VantrelwoodDeviceZavi(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                          VantrelwoodDeviceOwner* owner);

    bool initialiseHardware() override;
    bool getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) override;
    bool setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) override;
    // Nothing is read or written; the getter leaves the caller's value alone.
    bool getDuallinkInputColourspace(uint32_t* colourspace) override;
    bool setDuallinkInputColourspace(uint32_t colourspace) override;
};
