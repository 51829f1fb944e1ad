#include "hardware/NativeIOKitProxy.h"

#include "hardware/CardDriver.h"

namespace {

// A reply with another number of output scalars than asked is an error.
IOReturn CallScalars(io_connect_t connection, int selector, const uint64_t* in, unsigned inCount,
                     uint64_t* out, unsigned outCount) {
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
    if (mNotificationsRegistered) {
        tearDownNotifications();
    }
    (void)closeDriverService();
}

IOReturn NativeIOKitProxy::openDriverService() {
    if (mDriverObject == 0) {
        return KERN_FAILURE;
    }
    return IOServiceOpen(mDriverObject, mach_task_self(), kPellorinUserClientType, &mConnection);
}

IOReturn NativeIOKitProxy::closeDriverService() {
    const IOReturn result = IOServiceClose(mConnection);
    mConnection = 0;
    return result;
}

IOReturn NativeIOKitProxy::mapDriverMemory(unsigned memoryType, DriverMemoryAddress* outAddress,
                                           DriverMemorySize* outSize, unsigned long options) {
    return IOConnectMapMemory64(mConnection, memoryType, mach_task_self(), outAddress, outSize,
                                static_cast<IOOptionBits>(options));
}

IOReturn NativeIOKitProxy::unmapDriverMemory(unsigned memoryType, DriverMemoryAddress address) {
    return IOConnectUnmapMemory64(mConnection, memoryType, mach_task_self(), address);
}

IOReturn NativeIOKitProxy::call(int selector) {
    return IOConnectCallScalarMethod(mConnection, selector, nullptr, 0, nullptr, nullptr);
}

IOReturn NativeIOKitProxy::readScalar(int selector, uint64_t* out, unsigned count) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    return CallScalars(mConnection, selector, nullptr, 0, out, count);
}

IOReturn NativeIOKitProxy::writeScalar(int selector, const uint64_t* in, unsigned count) {
    if (!in) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallScalarMethod(mConnection, selector, in, count, nullptr, nullptr);
}

IOReturn NativeIOKitProxy::writeScalarReadScalar(int selector, const uint64_t* in, unsigned inCount,
                                                 uint64_t* out, unsigned outCount) {
    if (!in || !out) {
        return kIOReturnBadArgument;
    }
    return CallScalars(mConnection, selector, in, inCount, out, outCount);
}

IOReturn NativeIOKitProxy::readStruct(int selector, void* out, size_t* inOutSize) {
    if (!out || !inOutSize) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallStructMethod(mConnection, selector, nullptr, 0, out, inOutSize);
}

IOReturn NativeIOKitProxy::writeStruct(int selector, const void* in, size_t size) {
    if (!in) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallStructMethod(mConnection, selector, in, size, nullptr, nullptr);
}

IOReturn NativeIOKitProxy::writeStructReadStruct(int selector, const void* in, size_t inSize,
                                                 void* out, size_t* inOutSize) {
    if (!in || !out || !inOutSize) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallStructMethod(mConnection, selector, in, inSize, out, inOutSize);
}

IOReturn NativeIOKitProxy::writeScalarWriteStruct(int selector, const uint64_t* in, unsigned count,
                                                  const void* structIn, size_t structSize) {
    if (!in || !structIn) {
        return kIOReturnBadArgument;
    }
    return IOConnectCallMethod(mConnection, selector, in, count, structIn, structSize, nullptr,
                               nullptr, nullptr, nullptr);
}

IOReturn NativeIOKitProxy::registerForDeviceEventNotifications(CFMachPortCallBack callback,
                                                               void* refcon) {
    if (mNotificationsRegistered) {
        return KERN_FAILURE;
    }
    IOReturn result =
        mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &mNotificationPort);
    if (result != KERN_SUCCESS) {
        mNotificationPort = 0;
        return result;
    }
    CFMachPortContext context = {0, refcon, nullptr, nullptr, nullptr};
    mMachPort = CFMachPortCreateWithPort(kCFAllocatorDefault, mNotificationPort, callback, &context,
                                         nullptr);
    if (mMachPort) {
        mRunLoopSource = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, mMachPort, 0);
    }
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    if (!mMachPort || !mRunLoopSource || !loop) {
        tearDownNotifications();
        return KERN_FAILURE;
    }
    mRunLoop = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(loop)));
    CFRunLoopAddSource(mRunLoop, mRunLoopSource, kCFRunLoopDefaultMode);
    result = IOConnectSetNotificationPort(mConnection, kPellorinNotificationPortType,
                                          mNotificationPort, 0);
    if (result != kIOReturnSuccess) {
        tearDownNotifications();
        return result;
    }
    mNotificationsRegistered = true;
    return kIOReturnSuccess;
}

IOReturn NativeIOKitProxy::unregisterDeviceEventNotifications() {
    if (!mNotificationsRegistered) {
        return KERN_FAILURE;
    }
    const IOReturn result =
        IOConnectSetNotificationPort(mConnection, kPellorinNotificationPortType, 0, 0);
    if (result != kIOReturnSuccess) {
        return result;
    }
    tearDownNotifications();
    return kIOReturnSuccess;
}

void NativeIOKitProxy::tearDownNotifications() {
    if (mRunLoop) {
        if (mRunLoopSource) {
            CFRunLoopRemoveSource(mRunLoop, mRunLoopSource, kCFRunLoopDefaultMode);
        }
        CFRelease(mRunLoop);
        mRunLoop = nullptr;
    }
    if (mRunLoopSource) {
        CFRelease(mRunLoopSource);
        mRunLoopSource = nullptr;
    }
    if (mMachPort) {
        CFRelease(mMachPort);
        mMachPort = nullptr;
    }
    if (mNotificationPort != 0) {
        mach_port_deallocate(mach_task_self(), mNotificationPort);
        mNotificationPort = 0;
    }
    mNotificationsRegistered = false;
}
