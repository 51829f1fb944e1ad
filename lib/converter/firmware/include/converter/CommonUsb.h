// Shims of the firmware layer over the box driver interface.
#pragma once

#include <cstdint>

#include "converter/VantrelwoodDriver.h"

extern "C" {

bool CommonUSB_WriteFirmwareSegment(VantrelwoodInstanceRec* box, const uint8_t* bytes,
                                    uint32_t length);
// Keeps bit 0 of the flags and moves bit 2 to bit 1; the other bits are dropped.
bool CommonUSB_BeginFirmwareUpdate(VantrelwoodInstanceRec* box, uint32_t flags);
bool CommonUSB_EndFirmwareUpdate(VantrelwoodInstanceRec* box, uint32_t flags);
bool CommonUSB_GetProductID(VantrelwoodInstanceRec* box, uint32_t* id);
bool CommonUSB_InitAndInstallNotification(VantrelwoodNotificationRec* watch,
                                          VantrelwoodDeviceCallback added, void* addedRefCon,
                                          VantrelwoodDeviceCallback removed, void* removedRefCon,
                                          void* unused);
// Boxes have no byte registers to reach: always false, no driver call.
bool CommonUSB_ReadRegister8(VantrelwoodInstanceRec* box, uint32_t reg, uint8_t* value);
bool CommonUSB_WriteRegister8(VantrelwoodInstanceRec* box, uint32_t reg, uint8_t value);

}  // extern "C"
