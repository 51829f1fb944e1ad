#include "hardware/IOKitServiceAccessProxy.h"

#include <new>

#include "hardware/NativeIOKitProxy.h"

IOKitServiceAccessProxy* IOKitServiceAccessProxy::CreateIOKitProxyForDriver(
    io_service_t driverObject, const char* className, int instanceNumber) {
    return new (std::nothrow) NativeIOKitProxy(driverObject, className, instanceNumber);
}

void IOKitServiceAccessProxy::ReleaseProxy(IOKitServiceAccessProxy* proxy) {
    if (proxy) {
        proxy->ReleaseProxy();
    }
}

void IOKitServiceAccessProxy::ReleaseProxy() {
    delete this;
}

bool IOKitServiceAccessProxy::isAppSandboxed() {
    return false;
}

IOKitServiceAccessProxy::~IOKitServiceAccessProxy() {
    if (mDriverObject != 0) {
        IOObjectRelease(mDriverObject);
        mDriverObject = 0;
    }
}

// The typed forms: one counted call each, the reply scalar 0 before the call so that a
// refused call stores 0.

IOReturn IOKitServiceAccessProxy::readScalar(int selector, bool* out) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    uint64_t value = 0;
    const IOReturn result = readScalar(selector, &value, 1);
    *out = value != 0;
    return result;
}

IOReturn IOKitServiceAccessProxy::readScalar(int selector, unsigned* out) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    uint64_t value = 0;
    const IOReturn result = readScalar(selector, &value, 1);
    *out = static_cast<unsigned>(value);
    return result;
}

IOReturn IOKitServiceAccessProxy::readScalar(int selector, unsigned char* out) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    bool value = false;
    const IOReturn result = readScalar(selector, &value);
    *out = value ? 1 : 0;
    return result;
}

IOReturn IOKitServiceAccessProxy::writeScalar(int selector, bool value) {
    const uint64_t in = value ? 1 : 0;
    return writeScalar(selector, &in, 1);
}

IOReturn IOKitServiceAccessProxy::writeScalar(int selector, unsigned value) {
    const uint64_t in = value;
    return writeScalar(selector, &in, 1);
}

IOReturn IOKitServiceAccessProxy::writeScalar(int selector, unsigned char value) {
    return writeScalar(selector, value != 0);
}

IOReturn IOKitServiceAccessProxy::writeScalarReadScalar(int selector, unsigned value, bool* out) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    const uint64_t in = value;
    uint64_t reply = 0;
    const IOReturn result = writeScalarReadScalar(selector, &in, 1, &reply, 1);
    *out = reply != 0;
    return result;
}

IOReturn IOKitServiceAccessProxy::writeScalarReadScalar(int selector, unsigned value,
                                                        unsigned* out) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    const uint64_t in = value;
    uint64_t reply = 0;
    const IOReturn result = writeScalarReadScalar(selector, &in, 1, &reply, 1);
    *out = static_cast<unsigned>(reply);
    return result;
}

IOReturn IOKitServiceAccessProxy::writeScalarReadScalar(int selector, unsigned value,
                                                        unsigned char* out) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    bool reply = false;
    const IOReturn result = writeScalarReadScalar(selector, value, &reply);
    *out = reply ? 1 : 0;
    return result;
}
