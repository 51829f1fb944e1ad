/*
 * Common part of the proxy that talks to the driver. It creates the native implementation,
 * destroys it, and offers typed one-value calls on top of the forms that take arrays of 64-bit
 * scalars. Bool and unsigned values are widened to one 64-bit scalar on the way in and narrowed on
 * the way out, and the unsigned char forms go through bool.
 */
#include "hardware/IOKitServiceAccessProxy.h"

#include <new>

#include "hardware/NativeIOKitProxy.h"

// Gives null when memory runs out. The caller ends the proxy's life with ReleaseProxy.
IOKitServiceAccessProxy* IOKitServiceAccessProxy::CreateIOKitProxyForDriver(
    io_service_t driverObject, const char* className, int instanceNumber) {
    return new (std::nothrow) NativeIOKitProxy(driverObject, className, instanceNumber);
}

// Static form that also accepts null, which the member form cannot.
void IOKitServiceAccessProxy::ReleaseProxy(IOKitServiceAccessProxy* proxy) {
    if (proxy) {
        proxy->ReleaseProxy();
    }
}

// The object destroys itself, so it must have been made with new and must not be touched
// afterwards.
void IOKitServiceAccessProxy::ReleaseProxy() {
    delete this;
}

bool IOKitServiceAccessProxy::isAppSandboxed() {
    return false;
}

IOKitServiceAccessProxy::~IOKitServiceAccessProxy() {
    // 0 means there is no driver object to release.
    if (driverObject_ != 0) {
        IOObjectRelease(driverObject_);
        driverObject_ = 0;
    }
}

namespace {

// A typed one-value form: the output required; the reply, 0 before the call so that a refused
// call stores 0, converted to the output's type after every call made.
template <class Reply, class T, class Call>
IOReturn typedOne(T* out, Call call) {
    if (!out) {
        return kIOReturnBadArgument;
    }
    Reply reply{};
    const IOReturn result = call(&reply);
    *out = static_cast<T>(reply);
    return result;
}

}  // namespace

IOReturn IOKitServiceAccessProxy::readScalar(int selector, bool* out) {
    // The extra count argument selects the array form, not this function again. Any nonzero reply
    // becomes true.
    return typedOne<uint64_t>(out, [&](uint64_t* reply) { return readScalar(selector, reply, 1); });
}

IOReturn IOKitServiceAccessProxy::readScalar(int selector, unsigned* out) {
    // The reply is cut to its low 32 bits: 0x100000002 gives 2.
    return typedOne<uint64_t>(out, [&](uint64_t* reply) { return readScalar(selector, reply, 1); });
}

// Through the bool form, so that it stores 0 or 1.
IOReturn IOKitServiceAccessProxy::readScalar(int selector, unsigned char* out) {
    return typedOne<bool>(out, [&](bool* reply) { return readScalar(selector, reply); });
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
    // The comparison yields a bool and so selects the bool form; passing value itself would call
    // this function again without end. A value of 5 is sent as 1.
    return writeScalar(selector, value != 0);
}

IOReturn IOKitServiceAccessProxy::writeScalarReadScalar(int selector, unsigned value, bool* out) {
    const uint64_t in = value;
    // The unsigned input is widened without sign into one scalar, and a nonzero reply reads as
    // true.
    return typedOne<uint64_t>(
        out, [&](uint64_t* reply) { return writeScalarReadScalar(selector, &in, 1, reply, 1); });
}

IOReturn IOKitServiceAccessProxy::writeScalarReadScalar(int selector, unsigned value,
                                                        unsigned* out) {
    const uint64_t in = value;
    return typedOne<uint64_t>(
        out, [&](uint64_t* reply) { return writeScalarReadScalar(selector, &in, 1, reply, 1); });
}

IOReturn IOKitServiceAccessProxy::writeScalarReadScalar(int selector, unsigned value,
                                                        unsigned char* out) {
    // The bool pointer selects the bool form above, so *out becomes 0 or 1 whatever nonzero number
    // the driver sent.
    return typedOne<bool>(
        out, [&](bool* reply) { return writeScalarReadScalar(selector, value, reply); });
}
