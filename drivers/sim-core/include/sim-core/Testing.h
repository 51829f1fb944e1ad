// For tests of a simulated device: raw calls through an IOKit connection to it, as the
// driver access library makes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "iokit/IOKitLib.h"
#include "sim-core/Service.h"

namespace qmh::simcore::testing {

// A connection to the first published service of the class; 0 when there is none or it
// cannot be opened.
inline io_connect_t openFirst(const char* className, uint32_t type) {
    io_connect_t connect = 0;
    if (const io_service_t service = firstService(className); service != 0) {
        IOServiceOpen(service, mach_task_self(), type, &connect);
        IOObjectRelease(service);
    }
    return connect;
}

// Calls of the device's methods (Selector: its method enumeration) on `connect`.
template <class Selector>
struct RawCalls {
    io_connect_t connect = 0;

    // Scalars in and `outCount` scalars out (what came back in `out`).
    IOReturn callScalars(Selector selector, std::vector<uint64_t> in,
                         std::vector<uint64_t>* out = nullptr, uint32_t outCount = 0) {
        std::vector<uint64_t> buffer(std::max<uint32_t>(outCount, 1));
        uint32_t count = outCount;
        const IOReturn r = IOConnectCallMethod(
            connect, selectorValue(selector), in.data(), uint32_t(in.size()), nullptr, 0,
            outCount ? buffer.data() : nullptr, outCount ? &count : nullptr, nullptr, nullptr);
        if (out != nullptr) {
            buffer.resize(count);
            *out = buffer;
        }
        return r;
    }
    IOReturn callStruct(Selector selector, const void* in, size_t inSize, void* out = nullptr,
                        size_t* outSize = nullptr) {
        return IOConnectCallMethod(connect, selectorValue(selector), nullptr, 0, in, inSize,
                                   nullptr, nullptr, out, outSize);
    }
};

// The counts and sizes of one call.
struct Shape {
    uint32_t scalarsIn, scalarsOut;
    size_t structIn, structOut;
};

// Calls `selector` in that shape: zero scalars, `structIn` zero-filled to the shape's size,
// and the shape's room for the answers.
inline IOReturn callWithShape(io_connect_t connect, uint32_t selector, const Shape& s,
                              std::vector<uint8_t> structIn = {}) {
    std::vector<uint64_t> in(s.scalarsIn + 1, 0), out(s.scalarsOut + 1, 0);
    structIn.resize(s.structIn + 1);
    std::vector<uint8_t> structOut(s.structOut + 1, 0);
    uint32_t outCount = s.scalarsOut;
    size_t outSize = s.structOut;
    return IOConnectCallMethod(
        connect, selector, in.data(), s.scalarsIn, structIn.data(), s.structIn,
        s.scalarsOut ? out.data() : nullptr, s.scalarsOut ? &outCount : nullptr,
        s.structOut ? structOut.data() : nullptr, s.structOut ? &outSize : nullptr);
}

}  // namespace qmh::simcore::testing
