/*
 * Carries the proxy's calls to the driver through IOKit's user-client functions. openDriverService
 * sets connection_, which the memory mapping, the scalar and struct calls and the event
 * registration then use, until closeDriverService clears it. The call methods check their pointers
 * first and otherwise return IOKit's result. Event notifications run beside this: a Mach port
 * wrapped in a run-loop source is handed to the driver, and tearDownNotifications undoes that
 * setup from whatever stage it reached.
 */
#include "hardware/NativeIOKitProxy.h"

#include "hardware/CardDriver.h"

namespace {

// A reply with another number of output scalars than asked is an error.
IOReturn callScalars(io_connect_t connection, int selector, const uint64_t* in, unsigned inCount,
                     uint64_t* out, unsigned outCount) {
    // Holds the room in out before the call and the number of scalars written after it. Asking for
    // 2 and getting 1 gives kIOReturnError although the driver reported success, so a caller never
    // takes an unfilled slot for an answer.
    uint32_t replied = outCount;
    const IOReturn result =
        IOConnectCallScalarMethod(connection, selector, in, inCount, out, &replied);
    if (result == kIOReturnSuccess && replied != outCount) {
        return kIOReturnError;
    }
    return result;
}

}  // namespace

NativeIOKitProxy::~NativeIOKitProxy() {
    (void)unregisterDeviceEventNotifications();
    // The driver side may be gone and refuse the unregistration: the port and the run-loop
    // source are ours, so they go regardless.
    if (notificationsRegistered_) {
        // Reached only when the unregistration above failed, because a successful one has already
        // cleared the flag.
        tearDownNotifications();
    }
    (void)closeDriverService();
}

// Needs a driver object; without one it returns KERN_FAILURE and leaves connection_ as it was.
IOReturn NativeIOKitProxy::openDriverService() {
    if (driverObject_ == 0) {
        return KERN_FAILURE;
    }
    return IOServiceOpen(driverObject_, mach_task_self(), kPellorinUserClientType, &connection_);
}

IOReturn NativeIOKitProxy::closeDriverService() {
    const IOReturn result = IOServiceClose(connection_);
    // Cleared whatever the result, so the second close made by the destructor after an explicit
    // one passes 0 and not a stale port name.
    connection_ = 0;
    return result;
}

IOReturn NativeIOKitProxy::mapDriverMemory(unsigned memoryType, DriverMemoryAddress* outAddress,
                                           DriverMemorySize* outSize, unsigned long options) {
    return IOConnectMapMemory64(connection_, memoryType, mach_task_self(), outAddress, outSize,
                                static_cast<IOOptionBits>(options));
}

IOReturn NativeIOKitProxy::unmapDriverMemory(unsigned memoryType, DriverMemoryAddress address) {
    return IOConnectUnmapMemory64(connection_, memoryType, mach_task_self(), address);
}

IOReturn NativeIOKitProxy::call(int selector) {
    return IOConnectCallScalarMethod(connection_, selector, nullptr, 0, nullptr, nullptr);
}

IOReturn NativeIOKitProxy::readScalar(int selector, uint64_t* out, unsigned count) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    return callScalars(connection_, selector, nullptr, 0, out, count);
}

// A null array is refused even with a count of 0; call is the method for selectors without input.
IOReturn NativeIOKitProxy::writeScalar(int selector, const uint64_t* in, unsigned count) {
    if (!in) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallScalarMethod(connection_, selector, in, count, nullptr, nullptr);
}

IOReturn NativeIOKitProxy::writeScalarReadScalar(int selector, const uint64_t* in, unsigned inCount,
                                                 uint64_t* out, unsigned outCount) {
    if (!in || !out) {
        return kIOReturnBadArgument;
    }
    return callScalars(connection_, selector, in, inCount, out, outCount);
}

// The size is read as the room in out and overwritten with the bytes received. A short reply is
// not an error here, so callers that need a full record must compare the size.
IOReturn NativeIOKitProxy::readStruct(int selector, void* out, size_t* inOutSize) {
    if (!out || !inOutSize) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallStructMethod(connection_, selector, nullptr, 0, out, inOutSize);
}

IOReturn NativeIOKitProxy::writeStruct(int selector, const void* in, size_t size) {
    if (!in) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallStructMethod(connection_, selector, in, size, nullptr, nullptr);
}

IOReturn NativeIOKitProxy::writeStructReadStruct(int selector, const void* in, size_t inSize,
                                                 void* out, size_t* inOutSize) {
    if (!in || !out || !inOutSize) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallStructMethod(connection_, selector, in, inSize, out, inOutSize);
}

IOReturn NativeIOKitProxy::writeScalarWriteStruct(int selector, const uint64_t* in, unsigned count,
                                                  const void* structIn, size_t structSize) {
    if (!in || !structIn) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallMethod(connection_, selector, in, count, structIn, structSize, nullptr,
                               nullptr, nullptr, nullptr);
}

// Needs an open connection and a thread that runs its run loop, since the callback is delivered on
// the loop of the registering thread in the default mode. A second registration without an
// unregistration in between is refused.
IOReturn NativeIOKitProxy::registerForDeviceEventNotifications(CFMachPortCallBack callback,
                                                               void* refcon) {
    if (notificationsRegistered_) {
        return KERN_FAILURE;
    }
    IOReturn result =
        mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &notificationPort_);
    if (result != KERN_SUCCESS) {
        notificationPort_ = 0;
        return result;
    }
    // No retain or release callbacks are given, so refcon is only borrowed and has to stay valid
    // until the notifications are torn down.
    CFMachPortContext context = {0, refcon, nullptr, nullptr, nullptr};
    machPort_ = CFMachPortCreateWithPort(kCFAllocatorDefault, notificationPort_, callback, &context,
                                         nullptr);
    if (machPort_) {
        runLoopSource_ = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, machPort_, 0);
    }
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    if (!machPort_ || !runLoopSource_ || !loop) {
        tearDownNotifications();
        return KERN_FAILURE;
    }
    // CFRunLoopGetCurrent gives no ownership. Retaining the loop lets the teardown remove the
    // source from this same loop, even when it runs on another thread.
    runLoop_ = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(loop)));
    CFRunLoopAddSource(runLoop_, runLoopSource_, kCFRunLoopDefaultMode);
    // The driver learns of the port last, once the source is already on the loop to receive
    // messages.
    result = IOConnectSetNotificationPort(connection_, kPellorinNotificationPortType,
                                          notificationPort_, 0);
    if (result != kIOReturnSuccess) {
        tearDownNotifications();
        return result;
    }
    notificationsRegistered_ = true;
    return kIOReturnSuccess;
}

IOReturn NativeIOKitProxy::unregisterDeviceEventNotifications() {
    if (!notificationsRegistered_) {
        return KERN_FAILURE;
    }
    const IOReturn result =
        IOConnectSetNotificationPort(connection_, kPellorinNotificationPortType, 0, 0);
    // When the driver refuses, everything stays in place and the flag stays set, so the caller can
    // try again.
    if (result != kIOReturnSuccess) {
        return result;
    }
    tearDownNotifications();
    return kIOReturnSuccess;
}

// Each member is checked before use and cleared afterwards, so this serves a half-finished
// registration as well as a complete one, and repeating it does nothing.
void NativeIOKitProxy::tearDownNotifications() {
    if (runLoop_) {
        // The source has to leave the loop while both references are still held; the releases
        // follow.
        if (runLoopSource_) {
            CFRunLoopRemoveSource(runLoop_, runLoopSource_, kCFRunLoopDefaultMode);
        }
        CFRelease(runLoop_);
        runLoop_ = nullptr;
    }
    if (runLoopSource_) {
        CFRelease(runLoopSource_);
        runLoopSource_ = nullptr;
    }
    if (machPort_) {
        CFRelease(machPort_);
        machPort_ = nullptr;
    }
    if (notificationPort_ != 0) {
        mach_port_deallocate(mach_task_self(), notificationPort_);
        notificationPort_ = 0;
    }
    notificationsRegistered_ = false;
}
