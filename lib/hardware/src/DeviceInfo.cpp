/*
 * Answers questions about the card and handles its events. Most functions forward to the driver
 * through the driver_calls templates, while the output interrupt stamp comes from the instance's
 * status page and the sandbox answer from the proxy. Events use a small holder in client memory:
 * InitialisePellorinEventRef creates it, InstallNotificationEvents stores a mask in it,
 * WaitForNotificationEvents sends that mask to the driver, and DisposePellorinEventRef frees it.
 * GetModelName combines the driver's device id with the model table.
 */
#include "hardware/DeviceInfo.h"

#include <new>

#include "DeviceTable.h"
#include "StatusPageStamp.h"
#include "hardware/DriverCalls.h"

using namespace driver_calls;
using S = CardSelector;

namespace {
// Returned by the two registration functions when there is no proxy; the other functions here use
// kIOReturnBadArgument for that kind of error.
constexpr IOReturn kNoInstanceForRegistration = 1;
// The name GetModelName gives when the table has none for the card.
constexpr const char* kFamilyName = "Pellorin";
}  // namespace

IOReturn IsApplicationSandboxed(PellorinInstanceRec* instance, bool* sandboxed) {
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    if (!proxy || !sandboxed) {
        return kIOReturnBadArgument;
    }
    *sandboxed = proxy->isAppSandboxed();
    return kIOReturnSuccess;
}

IOReturn GetCurrentVideoOutputInterruptTimestamp(PellorinInstanceRec* instance, uint32_t* counter,
                                                 uint64_t* timestamp, uint32_t* value) {
    // The status page must be present in the instance, since the values are read from it instead
    // of being asked from the driver.
    if (!instance || !instance->statusPage) {
        return kIOReturnBadArgument;
    }
    // One stamp is read and then split up, so the three outputs come from the same reading. Each
    // output may be null.
    const OutputInterruptStamp stamp = readOutputInterruptStamp(instance->statusPage);
    if (counter) {
        *counter = stamp.counter;
    }
    if (timestamp) {
        *timestamp = stamp.timestamp;
    }
    if (value) {
        *value = stamp.value;
    }
    return kIOReturnSuccess;
}

IOReturn GetCurrentVideoInputInterruptTimestamp(PellorinInstanceRec* instance, uint32_t* counter,
                                                uint64_t* timestamp, uint32_t* value) {
    // Both halves whole: the driver's low half is OR-ed in as the 64-bit value it sent.
    uint64_t high = 0;
    uint64_t low = 0;
    // counter and value go straight to the helper, but the timestamp arrives in two halves and is
    // joined after success. A null timestamp is allowed.
    const IOReturn status = readScalars<S::VideoInputGetCurrentInterruptTimestamp>(
        instance, counter, &high, &low, value);
    if (status == kIOReturnSuccess && timestamp) {
        *timestamp = joinHalves(high, low);
    }
    return status;
}

IOReturn ReadConfigurationRegister(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                   uint32_t* value) {
    return writeReadScalars<S::ReadConfigurationRegister>(instance, scalars(a, b), value);
}

IOReturn WriteConfigurationRegister(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                    uint32_t value) {
    return writeScalars<S::WriteConfigurationRegister>(instance, a, b, value);
}

IOReturn ReadFPGARegister(PellorinInstanceRec* instance, int32_t reg, uint32_t* value) {
    return writeReadScalars<S::ReadFPGARegister>(instance, scalars(reg), value);
}

IOReturn WriteFPGARegister(PellorinInstanceRec* instance, int32_t reg, uint32_t value) {
    return writeScalars<S::WriteFPGARegister>(instance, reg, value);
}

IOReturn QuillmarshGetDeviceInfo(PellorinInstanceRec* instance, uint32_t* info,
                                 uint32_t* deviceID) {
    return readScalars<S::GetDeviceInfo>(instance, info, deviceID);
}

IOReturn QuillmarshGetNumSupportedAudioChannels(PellorinInstanceRec* instance, uint32_t* channels) {
    return readOne<S::GetNumSupportedAudioChannels>(instance, channels);
}

IOReturn GetSubDeviceInfo(PellorinInstanceRec* instance, uint32_t* first, uint32_t* second,
                          uint32_t* third) {
    return readScalars<S::GetSubDeviceInfo>(instance, first, second, third);
}

// No length is passed, so description must have room for kSerialPortDescriptionSize bytes.
IOReturn GetSerialPortDescription(PellorinInstanceRec* instance, char* description) {
    return readFixed<S::GetDeviceSerialPortDescription, kSerialPortDescriptionSize>(instance,
                                                                                    description);
}

IOReturn IsPellorinHardwareUsable(PellorinInstanceRec* instance, uint32_t* usable) {
    return readOne<S::IsHardwareUsable>(instance, usable);
}

IOReturn ReinitialisePellorinHardware(PellorinInstanceRec* instance, bool flag) {
    return writeBoolean<S::ReinitialiseHardware>(instance, flag);
}

IOReturn GetPellorinPersistentIdentifier(PellorinInstanceRec* instance, uint32_t* identifier) {
    return readOne<S::GetDevicePersistentIdentifier>(instance, identifier);
}

IOReturn GetPellorinFirmwareVersion(PellorinInstanceRec* instance, uint32_t* first,
                                    uint32_t* second) {
    return readScalars<S::GetFirmwareVersion>(instance, first, second);
}

IOReturn GetPellorinDeviceBusyState(PellorinInstanceRec* instance, uint32_t* busy) {
    return readOne<S::GetDeviceBusyState>(instance, busy);
}

IOReturn WaitForNotificationEvents(PellorinInstanceRec* instance, PellorinEventRef holder,
                                   uint32_t* events) {
    // The holder is dereferenced to build the call, so it has to be tested before the helper runs.
    if (!holder || !events) {
        return kIOReturnBadArgument;
    }
    return writeReadOne<S::WaitForNotificationEvents>(instance, holder->mask, events);
}

IOReturn AbortWaitForNotificationEvents(PellorinInstanceRec* instance, PellorinEventRef holder) {
    if (!holder) {
        return kIOReturnBadArgument;
    }
    // Sends the mask the holder has now. If it was changed after the wait began, the driver gets a
    // different mask here than the wait sent.
    return writeScalars<S::AbortWaitForNotificationEvents>(instance, holder->mask);
}

IOReturn RegisterForDeviceEventNotifications(PellorinInstanceRec* instance,
                                             CFMachPortCallBack callback, void* refcon) {
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->registerForDeviceEventNotifications(callback, refcon)
                 : kNoInstanceForRegistration;
}

IOReturn UnregisterDeviceEventNotifications(PellorinInstanceRec* instance) {
    IOKitServiceAccessProxy* proxy = proxyOf(instance);
    return proxy ? proxy->unregisterDeviceEventNotifications() : kNoInstanceForRegistration;
}

// The new holder starts with an empty mask and belongs to the caller, who gives it back with
// DisposePellorinEventRef.
IOReturn InitialisePellorinEventRef(PellorinEventRef* holder) {
    if (!holder) {
        return kIOReturnBadArgument;
    }
    // The nothrow form turns a failed allocation into kIOReturnNoMemory; *holder is not written in
    // that case.
    PellorinEventRef made = new (std::nothrow) PellorinEventRec{0};
    if (!made) {
        return kIOReturnNoMemory;
    }
    *holder = made;
    return kIOReturnSuccess;
}

// Null is accepted, because delete ignores it. The holder must not be used afterwards, including
// by a wait that has yet to read its mask.
void DisposePellorinEventRef(PellorinEventRef holder) {
    delete holder;
}

// Replaces the mask instead of adding to it: installing 1 and then 4 leaves 4, so pass the full
// set each time. The driver is not told here; it receives the mask with the next wait.
IOReturn InstallNotificationEvents(PellorinInstanceRec*, PellorinEventRef holder, uint32_t mask) {
    if (!holder) {
        return kIOReturnBadArgument;
    }
    holder->mask = mask;
    return kIOReturnSuccess;
}

// Clears the whole mask; there is no way to remove single events except installing a smaller mask.
// The holder itself stays allocated.
IOReturn RemoveNotificationEvents(PellorinInstanceRec*, PellorinEventRef holder) {
    if (!holder) {
        return kIOReturnBadArgument;
    }
    holder->mask = 0;
    return kIOReturnSuccess;
}

// The name is set before the driver is asked, so a caller with a valid pointer gets a usable name
// even when the returned status is an error. It points to constant data and must not be freed.
IOReturn GetModelName(PellorinInstanceRec* instance, const char** name) {
    if (!name) {
        return kIOReturnBadArgument;
    }
    *name = kFamilyName;
    uint32_t deviceID = 0;
    const IOReturn status = QuillmarshGetDeviceInfo(instance, nullptr, &deviceID);
    // Ids 1 to 69 are looked up in the 70 rows. Id 0, an id past the end or a row without a name
    // keeps the family name, and the status is still success.
    if (status == kIOReturnSuccess && deviceID >= 1 && deviceID < kQuillmarshDeviceTableRows &&
        gQuillmarshDeviceTable[deviceID].modelName) {
        *name = gQuillmarshDeviceTable[deviceID].modelName;
    }
    return status;
}
