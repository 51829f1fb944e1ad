// A proxy that records every call and answers from a script, for checking each library
// function against the driver contract without a card. It keeps the native proxy's own rules:
// required pointers, and kIOReturnError for a reply with another number of scalars than asked.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "hardware/CardMethods.h"
#include "hardware/IOKitServiceAccessProxy.h"

// A driver's refusal, for answers that fail.
constexpr IOReturn kRefused = IOReturn(0xE00002D8u);

// The bytes of a record, as the proxy records a structure.
template <class T>
std::vector<uint8_t> bytesOf(const T& value) {
    // Padding bytes are copied along with the fields, so a comparison of two whole images depends
    // on them as well.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return {p, p + sizeof(T)};
}

// One call as the library made it. The inputs are copied, so a test can inspect them after the
// caller's buffers are gone. Parts that the call's shape does not use keep their defaults, and a
// selector of -1 means none was set.
struct RecordedCall {
    int selector = -1;
    CallShape shape = CallShape::call;
    std::vector<uint64_t> scalarsIn;
    unsigned scalarsOutAsked = 0;
    std::vector<uint8_t> structIn;
    size_t structOutAsked = 0;
};

// The answer given to every call until the test changes it. The default reports success but
// supplies no values, which leaves scalar outputs as the caller set them.
struct ScriptedAnswer {
    IOReturn status = kIOReturnSuccess;
    std::vector<uint64_t> scalars;    // written up to the number asked
    std::optional<unsigned> replied;  // number of scalars the driver says it returned
    std::vector<uint8_t> structure;   // written up to the size asked
};

// The untyped overrides would hide the base class's typed overloads of the same names, so using
// declarations bring those back. The typed forms end in the overrides here, which is how they come
// to be recorded.
class RecordingProxy : public IOKitServiceAccessProxy {
public:
    RecordingProxy() : IOKitServiceAccessProxy(0, "recording", 0) {}

    // Holds driver method calls in order; memory mappings are listed apart, in mappedTypes.
    std::vector<RecordedCall> calls;
    ScriptedAnswer answer;
    std::vector<unsigned> mappedTypes;
    // The memory type whose mapping fails. While empty it compares equal to no type, so every
    // mapping succeeds.
    std::optional<unsigned> failMapOfType;

    IOReturn openDriverService() override { return kIOReturnSuccess; }
    IOReturn closeDriverService() override { return kIOReturnSuccess; }
    IOReturn mapDriverMemory(unsigned memoryType, DriverMemoryAddress* outAddress,
                             DriverMemorySize* outSize, unsigned long) override {
        // Recorded before the failure check, so a refused type is listed too. The outputs are then
        // left untouched.
        mappedTypes.push_back(memoryType);
        if (failMapOfType == memoryType) {
            return kIOReturnNoMemory;
        }
        *outAddress = 0x10000 * memoryType;
        *outSize = 4096;
        return kIOReturnSuccess;
    }
    IOReturn unmapDriverMemory(unsigned, DriverMemoryAddress) override { return 0; }
    IOReturn registerForDeviceEventNotifications(CFMachPortCallBack, void*) override {
        return KERN_FAILURE;
    }
    IOReturn unregisterDeviceEventNotifications() override { return KERN_FAILURE; }

    using IOKitServiceAccessProxy::readScalar;
    using IOKitServiceAccessProxy::writeScalar;
    using IOKitServiceAccessProxy::writeScalarReadScalar;

    IOReturn call(int selector) override {
        record(selector, CallShape::call, nullptr, 0, 0, nullptr, 0, 0);
        return answer.status;
    }
    IOReturn readScalar(int selector, uint64_t* out, unsigned count) override {
        // The pointer check comes before the recording, here and in the other overrides, so a call
        // refused for a null pointer leaves no entry in calls.
        if (!out) {
            return kIOReturnBadArgument;
        }
        record(selector, CallShape::readScalar, nullptr, 0, count, nullptr, 0, 0);
        return answerScalars(out, count);
    }
    IOReturn writeScalar(int selector, const uint64_t* in, unsigned count) override {
        if (!in) {
            return kIOReturnBadArgument;
        }
        record(selector, CallShape::writeScalar, in, count, 0, nullptr, 0, 0);
        return answer.status;
    }
    IOReturn writeScalarReadScalar(int selector, const uint64_t* in, unsigned inCount,
                                   uint64_t* out, unsigned outCount) override {
        if (!in || !out) {
            return kIOReturnBadArgument;
        }
        record(selector, CallShape::writeScalarReadScalar, in, inCount, outCount, nullptr, 0, 0);
        return answerScalars(out, outCount);
    }
    IOReturn readStruct(int selector, void* out, size_t* inOutSize) override {
        if (!out || !inOutSize) {
            return kIOReturnBadArgument;
        }
        // The size must be recorded first: on entry it is the room the caller offers, and
        // answerStruct overwrites it with the number of bytes given.
        record(selector, CallShape::readStruct, nullptr, 0, 0, nullptr, 0, *inOutSize);
        return answerStruct(out, inOutSize);
    }
    IOReturn writeStruct(int selector, const void* in, size_t size) override {
        if (!in) {
            return kIOReturnBadArgument;
        }
        record(selector, CallShape::writeStruct, nullptr, 0, 0, in, size, 0);
        return answer.status;
    }
    IOReturn writeStructReadStruct(int selector, const void* in, size_t inSize, void* out,
                                   size_t* inOutSize) override {
        if (!in || !out || !inOutSize) {
            return kIOReturnBadArgument;
        }
        record(selector, CallShape::writeStructReadStruct, nullptr, 0, 0, in, inSize, *inOutSize);
        return answerStruct(out, inOutSize);
    }
    IOReturn writeScalarWriteStruct(int selector, const uint64_t* in, unsigned count,
                                    const void* structIn, size_t structSize) override {
        if (!in || !structIn) {
            return kIOReturnBadArgument;
        }
        record(selector, CallShape::writeScalarWriteStruct, in, count, 0, structIn, structSize, 0);
        return answer.status;
    }

private:
    // Takes the union of what all shapes need; callers pass null or 0 for the parts theirs lacks.
    void record(int selector, CallShape shape, const uint64_t* in, unsigned inCount,
                unsigned outCount, const void* structIn, size_t structSize, size_t structOutAsked) {
        RecordedCall c;
        c.selector = selector;
        c.shape = shape;
        // Null means the shape sends no scalars, and scalarsIn stays empty.
        if (in) {
            c.scalarsIn.assign(in, in + inCount);
        }
        c.scalarsOutAsked = outCount;
        if (structIn) {
            const auto* bytes = static_cast<const uint8_t*>(structIn);
            c.structIn.assign(bytes, bytes + structSize);
        }
        c.structOutAsked = structOutAsked;
        calls.push_back(std::move(c));
    }
    // Writes the smallest of the number asked, the number replied and the number scripted. With 2
    // asked, replied set to 1 and scalars {5, 6}, only the 5 is written and the result is
    // kIOReturnError. Values are written even when the scripted status is a failure.
    IOReturn answerScalars(uint64_t* out, unsigned count) {
        // Without a scripted reply count the driver is taken to have returned as many as asked,
        // even if fewer values are scripted.
        const unsigned replied = answer.replied.value_or(count);
        const size_t n = std::min<size_t>({count, replied, answer.scalars.size()});
        std::copy_n(answer.scalars.begin(), n, out);
        // A scripted failure wins over the count mismatch, so a test sees the status it set.
        if (answer.status == kIOReturnSuccess && replied != count) {
            return kIOReturnError;
        }
        return answer.status;
    }
    // Unlike a short scalar reply, a short structure is no error: the caller learns the length
    // from the updated size, which is set whatever the status.
    IOReturn answerStruct(void* out, size_t* inOutSize) {
        const size_t n = std::min(*inOutSize, answer.structure.size());
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n) {
            std::memcpy(out, answer.structure.data(), n);
        }
        *inOutSize = n;
        return answer.status;
    }
};
