// The Trennel: an Ostrell that is never in capture-card mode.
#pragma once

#include "converter/VantrelwoodDeviceOstrell.h"

class TrennelDevice : public VantrelwoodDeviceOstrell {
public:
    TrennelDevice(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                  VantrelwoodDeviceOwner* owner);
};
