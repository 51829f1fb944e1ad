// What card an instance holds and in what state: device information, configuration and FPGA
// registers, interrupt time stamps, device events and the model name. Each takes the open card
// first; a null instance or one without a proxy gives kIOReturnBadArgument with nothing sent
// (1 from the two registration functions).
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/PellorinInstance.h"

extern "C" {

// An event-mask holder: one 32-bit mask in the caller's memory, sent with the wait and abort
// calls. It belongs to the caller; any instance may use it.
struct PellorinEventRec {
    uint32_t mask;
};
using PellorinEventRef = PellorinEventRec*;

IOReturn IsApplicationSandboxed(PellorinInstanceRec* instance, bool* sandboxed);
// From the mapped status page, without a driver call; the three values belong to one
// interrupt. Each output is optional.
IOReturn GetCurrentVideoOutputInterruptTimestamp(PellorinInstanceRec* instance, uint32_t* counter,
                                                 uint64_t* timestamp, uint32_t* value);
IOReturn GetCurrentVideoInputInterruptTimestamp(PellorinInstanceRec* instance, uint32_t* counter,
                                                uint64_t* timestamp, uint32_t* value);
IOReturn ReadConfigurationRegister(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                   uint32_t* value);
IOReturn WriteConfigurationRegister(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                    uint32_t value);
IOReturn ReadFPGARegister(PellorinInstanceRec* instance, int32_t reg, uint32_t* value);
IOReturn WriteFPGARegister(PellorinInstanceRec* instance, int32_t reg, uint32_t value);

// `deviceID` indexes the model table; both outputs optional, written on success.
IOReturn QuillmarshGetDeviceInfo(PellorinInstanceRec* instance, uint32_t* info, uint32_t* deviceID);
IOReturn QuillmarshGetNumSupportedAudioChannels(PellorinInstanceRec* instance, uint32_t* channels);
IOReturn GetSubDeviceInfo(PellorinInstanceRec* instance, uint32_t* first, uint32_t* second,
                          uint32_t* third);
// Always asks for kSerialPortDescriptionSize (65) bytes: the buffer holds at least that.
IOReturn GetSerialPortDescription(PellorinInstanceRec* instance, char* description);
IOReturn IsPellorinHardwareUsable(PellorinInstanceRec* instance, uint32_t* usable);
IOReturn ReinitialisePellorinHardware(PellorinInstanceRec* instance, bool flag);
IOReturn GetPellorinPersistentIdentifier(PellorinInstanceRec* instance, uint32_t* identifier);
IOReturn GetPellorinFirmwareVersion(PellorinInstanceRec* instance, uint32_t* first,
                                    uint32_t* second);
IOReturn GetPellorinDeviceBusyState(PellorinInstanceRec* instance, uint32_t* busy);

// Blocks until the driver completes the wait; `events` is meaningful when the result is 0.
IOReturn WaitForNotificationEvents(PellorinInstanceRec* instance, PellorinEventRef holder,
                                   uint32_t* events);
// Releases a wait with the same mask, from another thread.
IOReturn AbortWaitForNotificationEvents(PellorinInstanceRec* instance, PellorinEventRef holder);

// Device events arrive at `callback` on the calling thread's run loop (default mode) until
// unregistered on the same thread.
IOReturn RegisterForDeviceEventNotifications(PellorinInstanceRec* instance,
                                             CFMachPortCallBack callback, void* refcon);
IOReturn UnregisterDeviceEventNotifications(PellorinInstanceRec* instance);

// A new holder with mask 0; kIOReturnNoMemory when it cannot be allocated.
IOReturn InitialisePellorinEventRef(PellorinEventRef* holder);
void DisposePellorinEventRef(PellorinEventRef holder);
// Replaces the holder's mask (the instance is not looked at).
IOReturn InstallNotificationEvents(PellorinInstanceRec* instance, PellorinEventRef holder,
                                   uint32_t mask);
IOReturn RemoveNotificationEvents(PellorinInstanceRec* instance, PellorinEventRef holder);

// The card's model name, or "Pellorin" when the model is unknown or the driver fails; the
// status of QuillmarshGetDeviceInfo.
IOReturn GetModelName(PellorinInstanceRec* instance, const char** name);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
