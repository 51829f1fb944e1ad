// A test's own box and a raw connection to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "iokit/IOKitLib.h"
#include "iokit/Testing.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace VantrelwoodSim::test {

struct RawBox {
    qmh::iokit::testing::ScopedRegistry registry;
    std::shared_ptr<SimBox> box;
    io_connect_t connect = 0;

    explicit RawBox(const BoxConfig& config = {}) {
        box = PublishBox(config);
        connect = Open();
    }
    // A connection to the first box in the registry; 0 when there is none.
    static io_connect_t Open() {
        io_connect_t connect = 0;
        io_iterator_t it = 0;
        if (IOServiceGetMatchingServices(kIOMasterPortDefault,
                                         IOServiceMatching(qmh::converter::kBoxServiceClass),
                                         &it) != 0) {
            return 0;
        }
        const io_service_t service = IOIteratorNext(it);
        IOObjectRelease(it);
        if (service != 0) {
            IOServiceOpen(service, mach_task_self(), qmh::converter::kBoxUserClientType, &connect);
            IOObjectRelease(service);
        }
        return connect;
    }
    // Takes a new connection, leaving the old one to the caller.
    static void Reopen(RawBox& raw) { raw.connect = Open(); }
    ~RawBox() {
        if (connect != 0) {
            IOServiceClose(connect);
        }
    }
    RawBox(const RawBox&) = delete;
    RawBox& operator=(const RawBox&) = delete;

    IOReturn Scalars(BoxSelector selector, std::vector<uint64_t> in,
                     std::vector<uint64_t>* out = nullptr, uint32_t outCount = 0) {
        std::vector<uint64_t> buffer(std::max<uint32_t>(outCount, 1));
        uint32_t count = outCount;
        const IOReturn r = IOConnectCallMethod(
            connect, SelectorValue(selector), in.data(), uint32_t(in.size()), nullptr, 0,
            outCount ? buffer.data() : nullptr, outCount ? &count : nullptr, nullptr, nullptr);
        if (out != nullptr) {
            buffer.resize(count);
            *out = buffer;
        }
        return r;
    }
    IOReturn Struct(BoxSelector selector, const void* in, size_t inSize, void* out = nullptr,
                    size_t* outSize = nullptr) {
        return IOConnectCallMethod(connect, SelectorValue(selector), nullptr, 0, in, inSize,
                                   nullptr, nullptr, out, outSize);
    }
};

}  // namespace VantrelwoodSim::test
