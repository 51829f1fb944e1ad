// The proxy that speaks to the card driver's user client directly.
#pragma once

#include "hardware/IOKitServiceAccessProxy.h"

class NativeIOKitProxy final : public IOKitServiceAccessProxy {
public:
    NativeIOKitProxy(io_service_t driverObject, const char* className, int instanceNumber)
        : IOKitServiceAccessProxy(driverObject, className, instanceNumber) {}
    // Unregisters device events, closes the connection, then releases the driver object.
    ~NativeIOKitProxy() override;

    IOReturn openDriverService() override;
    IOReturn closeDriverService() override;
    IOReturn mapDriverMemory(unsigned memoryType, DriverMemoryAddress* outAddress,
                             DriverMemorySize* outSize, unsigned long options) override;
    IOReturn unmapDriverMemory(unsigned memoryType, DriverMemoryAddress address) override;
    IOReturn registerForDeviceEventNotifications(CFMachPortCallBack callback,
                                                 void* refcon) override;
    IOReturn unregisterDeviceEventNotifications() override;

    using IOKitServiceAccessProxy::readScalar;
    using IOKitServiceAccessProxy::writeScalar;
    using IOKitServiceAccessProxy::writeScalarReadScalar;

    IOReturn call(int selector) override;
    IOReturn readScalar(int selector, uint64_t* out, unsigned count) override;
    IOReturn writeScalar(int selector, const uint64_t* in, unsigned count) override;
    IOReturn writeScalarReadScalar(int selector, const uint64_t* in, unsigned inCount,
                                   uint64_t* out, unsigned outCount) override;
    IOReturn readStruct(int selector, void* out, size_t* inOutSize) override;
    IOReturn writeStruct(int selector, const void* in, size_t size) override;
    IOReturn writeStructReadStruct(int selector, const void* in, size_t inSize, void* out,
                                   size_t* inOutSize) override;
    IOReturn writeScalarWriteStruct(int selector, const uint64_t* in, unsigned count,
                                    const void* structIn, size_t structSize) override;

    io_connect_t connection() const { return connection_; }
    bool notificationsRegistered() const { return notificationsRegistered_; }

private:
    // Takes the source off the loop it was added to and gives back the port and objects.
    void tearDownNotifications();

    io_connect_t connection_ = 0;
    bool notificationsRegistered_ = false;
    mach_port_t notificationPort_ = 0;
    CFMachPortRef machPort_ = nullptr;
    CFRunLoopSourceRef runLoopSource_ = nullptr;
    // The loop the source was added to; the source is removed from it, whichever thread
    // unregisters.
    CFRunLoopRef runLoop_ = nullptr;
};
