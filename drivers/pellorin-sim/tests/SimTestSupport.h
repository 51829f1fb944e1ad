// A raw IOKit connection to a virtual card, as the driver access library makes one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "iokit/IOKitLib.h"
#include "pellorin-sim/PellorinSim.h"

using S = CardSelector;

namespace qmh::pellorinsim::test {

// One published card and an open connection to it.
struct RawCard {
    std::shared_ptr<SimCard> card;
    io_connect_t connect = 0;

    explicit RawCard(const CardConfig& config = {}) {
        card = publishCard(config);
        if (!card) {
            return;
        }
        const io_service_t service = firstCardService();
        if (service != 0) {
            IOServiceOpen(service, mach_task_self(), kPellorinUserClientType, &connect);
            IOObjectRelease(service);
        }
    }
    ~RawCard() {
        if (connect != 0) {
            IOServiceClose(connect);
        }
    }
    RawCard(const RawCard&) = delete;
    RawCard& operator=(const RawCard&) = delete;

    IOReturn Scalars(CardSelector selector, std::vector<uint64_t> in,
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
    IOReturn Struct(CardSelector selector, const void* in, size_t inSize, void* out = nullptr,
                    size_t* outSize = nullptr) {
        return IOConnectCallMethod(connect, SelectorValue(selector), nullptr, 0, in, inSize,
                                   nullptr, nullptr, out, outSize);
    }
    // Maps driver memory; null on failure.
    uint8_t* Map(uint32_t type, uint64_t* size = nullptr) {
        mach_vm_address_t address = 0;
        mach_vm_size_t mapped = 0;
        if (IOConnectMapMemory64(connect, type, mach_task_self(), &address, &mapped,
                                 kIOMapAnywhere) != 0) {
            return nullptr;
        }
        if (size != nullptr) {
            *size = mapped;
        }
        return reinterpret_cast<uint8_t*>(address);
    }
    IOReturn OutputOn(uint32_t mode) { return Scalars(S::VideoOutputOn, {mode, 0}); }
};

inline QuillmarshOutputFrameParamRec FrameRecord(const void* buffer, uint32_t format,
                                                 uint32_t width, uint32_t height,
                                                 uint32_t rowBytes) {
    QuillmarshOutputFrameParamRec rec{};
    rec.frameBuffer = reinterpret_cast<uint64_t>(buffer);
    rec.activeRowBytes = rowBytes;
    rec.rowBytes = rowBytes;
    rec.width = width;
    rec.height = height;
    rec.pixelFormat = format;
    return rec;
}

inline void ExpectNoViolations(const SimCard& card) {
    for (const Violation& v : card.violations()) {
        ADD_FAILURE() << "selector " << v.selector << ": " << v.what;
    }
}

}  // namespace qmh::pellorinsim::test
