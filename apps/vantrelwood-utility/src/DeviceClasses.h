// The device class of each box model.
#pragma once

#include <memory>

#include "converter/VantrelwoodDevice.h"

namespace qmh::vantrelwood {

// A new device object of the model's class; null for ids without one (2, above 7).
std::unique_ptr<VantrelwoodDevice> makeDeviceOfModel(VantrelwoodModelID model,
                                                     VantrelwoodInstanceRec* instance,
                                                     VantrelwoodProfileManager* profiles,
                                                     VantrelwoodDeviceOwner* owner);

// The DVI output source of the Halvern family; false for other boxes.
bool getDviVideoOutSrc(VantrelwoodDevice* device, _VantrelwoodPort* port);
bool setDviVideoOutSrc(VantrelwoodDevice* device, _VantrelwoodPort* port);

}  // namespace qmh::vantrelwood
