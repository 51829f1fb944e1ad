// The standard-definition box: the base device with fewer output choices, a 4:2:2 dual-link
// input forced at bring-up and no down-converter.
#pragma once

#include "converter/VantrelwoodDevice.h"

class VantrelwoodDeviceLumo : public VantrelwoodDevice {
public:
    VantrelwoodDeviceLumo(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                          VantrelwoodDeviceOwner* owner);

    bool initialiseHardware() override;
    bool getAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) override;
    bool setAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) override;
    bool getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) override;
    bool setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) override;
    // The box has no dual-link colour-space choice: nothing is read or written.
    bool getDuallinkInputColourspace(uint32_t* colourspace) override;
    bool setDuallinkInputColourspace(uint32_t colourspace) override;
    bool validateDownconverterMode() override;
};
