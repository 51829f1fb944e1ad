// The Zavi2: an Ostrell that is in capture-card mode when the card driver's first card is
// its bridge card.
#pragma once

#include "converter/VantrelwoodDeviceOstrell.h"

class VantrelwoodDeviceZavi2 : public VantrelwoodDeviceOstrell {
public:
    VantrelwoodDeviceZavi2(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                           VantrelwoodDeviceOwner* owner);
};
