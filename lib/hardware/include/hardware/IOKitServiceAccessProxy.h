// The connection to one card's driver: a fixed set of call shapes into which every driver
// method fits. The library's functions never call the user client themselves; each makes one
// proxy call with its selector. Another transport may stand behind the same calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iokit/IOKitLib.h"
#include "runloop/CFRunLoop.h"

// Address and size of driver memory mapped into this program.
using DriverMemoryAddress = uint64_t;
using DriverMemorySize = uint64_t;

class IOKitServiceAccessProxy {
public:
    // A closed connection to `driverObject`; the proxy takes over the caller's reference.
    // `className` must outlive the proxy. Null when memory runs out (the reference stays the
    // caller's).
    // NOLINTNEXTLINE(readability-identifier-naming)
    static IOKitServiceAccessProxy* CreateIOKitProxyForDriver(io_service_t driverObject,
                                                              const char* className,
                                                              int instanceNumber);
    // Disposes of a proxy; a null proxy is left alone.
    // NOLINTNEXTLINE(readability-identifier-naming)
    static void ReleaseProxy(IOKitServiceAccessProxy* proxy);

    IOKitServiceAccessProxy(const IOKitServiceAccessProxy&) = delete;
    IOKitServiceAccessProxy& operator=(const IOKitServiceAccessProxy&) = delete;

    // Destroys this proxy through the virtual destructor.
    // NOLINTNEXTLINE(readability-identifier-naming)
    virtual void ReleaseProxy();
    virtual bool isAppSandboxed();

    virtual IOReturn openDriverService() = 0;
    virtual IOReturn closeDriverService() = 0;
    virtual IOReturn mapDriverMemory(unsigned memoryType, DriverMemoryAddress* outAddress,
                                     DriverMemorySize* outSize, unsigned long options) = 0;
    virtual IOReturn unmapDriverMemory(unsigned memoryType, DriverMemoryAddress address) = 0;
    // Device events arrive at `callback` on the registering thread's run loop (default mode).
    virtual IOReturn registerForDeviceEventNotifications(CFMachPortCallBack callback,
                                                         void* refcon) = 0;
    virtual IOReturn unregisterDeviceEventNotifications() = 0;

    virtual IOReturn call(int selector) = 0;

    // Counted forms: `count` scalars of 64 bits each way. A reply with another number of
    // output scalars than asked gives kIOReturnError.
    virtual IOReturn readScalar(int selector, uint64_t* out, unsigned count) = 0;
    // Typed one-value forms: one counted call through the virtual operation. The output is
    // required (kIOReturnBadArgument without a call) and is written after every call made;
    // 0 (false) after a refused call.
    virtual IOReturn readScalar(int selector, bool* out);
    virtual IOReturn readScalar(int selector, unsigned* out);
    virtual IOReturn readScalar(int selector, unsigned char* out);  // stores 0 or 1

    virtual IOReturn writeScalar(int selector, const uint64_t* in, unsigned count) = 0;
    virtual IOReturn writeScalar(int selector, bool value);
    virtual IOReturn writeScalar(int selector, unsigned value);
    virtual IOReturn writeScalar(int selector, unsigned char value);  // any non-zero sends 1

    virtual IOReturn writeScalarReadScalar(int selector, const uint64_t* in, unsigned inCount,
                                           uint64_t* out, unsigned outCount) = 0;
    virtual IOReturn writeScalarReadScalar(int selector, unsigned value, bool* out);
    virtual IOReturn writeScalarReadScalar(int selector, unsigned value, unsigned* out);
    virtual IOReturn writeScalarReadScalar(int selector, unsigned value, unsigned char* out);

    // Structure forms: `inOutSize` holds the capacity on entry and the size the driver wrote
    // on return.
    virtual IOReturn readStruct(int selector, void* out, size_t* inOutSize) = 0;
    virtual IOReturn writeStruct(int selector, const void* in, size_t size) = 0;
    virtual IOReturn writeStructReadStruct(int selector, const void* in, size_t inSize, void* out,
                                           size_t* inOutSize) = 0;
    virtual IOReturn writeScalarWriteStruct(int selector, const uint64_t* in, unsigned count,
                                            const void* structIn, size_t structSize) = 0;

    // Releases the driver object.
    virtual ~IOKitServiceAccessProxy();

    io_service_t driverObject() const { return driverObject_; }
    const char* className() const { return className_; }
    int instanceNumber() const { return instanceNumber_; }

protected:
    IOKitServiceAccessProxy(io_service_t driverObject, const char* className, int instanceNumber)
        : driverObject_(driverObject), className_(className), instanceNumber_(instanceNumber) {}

    io_service_t driverObject_ = 0;
    const char* className_ = nullptr;
    int instanceNumber_ = 0;
};
