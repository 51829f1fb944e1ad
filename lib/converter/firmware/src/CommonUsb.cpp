/*
 * Forwards firmware calls with C linkage to the Vantrelwood driver and hands its answers back
 * unchanged, keeping no state of its own. Flag words are narrowed on the way, and the register
 * calls answer without a driver call.
 */
#include "converter/CommonUsb.h"

extern "C" {

bool CommonUSB_WriteFirmwareSegment(VantrelwoodInstanceRec* box, const uint8_t* bytes,
                                    uint32_t length) {
    return Vantrelwood_WriteFirmwareSegment(box, bytes, length);
}

bool CommonUSB_BeginFirmwareUpdate(VantrelwoodInstanceRec* box, uint32_t flags) {
    // With flags 5 (bits 0 and 2) the driver gets 1 | 2 = 3; flags 2 give 0.
    return Vantrelwood_BeginFirmwareUpdate(box, (flags & 1) | ((flags >> 1) & 2));
}

bool CommonUSB_EndFirmwareUpdate(VantrelwoodInstanceRec* box, uint32_t flags) {
    // Only bit 0 reaches the driver here, so flags 5 arrive as 1.
    return Vantrelwood_EndFirmwareUpdate(box, flags & 1);
}

bool CommonUSB_GetProductID(VantrelwoodInstanceRec* box, uint32_t* id) {
    return Vantrelwood_GetUsbProductID(box, id);
}

bool CommonUSB_InitAndInstallNotification(VantrelwoodNotificationRec* watch,
                                          VantrelwoodDeviceCallback added, void* addedRefCon,
                                          VantrelwoodDeviceCallback removed, void* removedRefCon,
                                          void*) {
    // The && keeps the order: callbacks are installed only after the watch initialised, and a
    // failure of either step gives false.
    return Vantrelwood_InitialiseNotification(watch) &&
           Vantrelwood_InstallNotification(watch, added, addedRefCon, removed, removedRefCon);
}

bool CommonUSB_ReadRegister8(VantrelwoodInstanceRec*, uint32_t, uint8_t*) {
    return false;
}

bool CommonUSB_WriteRegister8(VantrelwoodInstanceRec*, uint32_t, uint8_t) {
    return false;
}

}  // extern "C"
