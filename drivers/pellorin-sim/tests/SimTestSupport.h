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
#include "sim-core/Testing.h"

using S = CardSelector;

namespace qmh::pellorinsim::test {

// One published card and an open connection to it.
struct RawCard : qmh::simcore::testing::RawCalls<CardSelector> {
    // Null when publishCard gives none; no connection is then opened.
    std::shared_ptr<SimCard> card;

    explicit RawCard(const CardConfig& config = {}) {
        card = publishCard(config);
        if (card) {
            connect =
                qmh::simcore::testing::openFirst(kPellorinDriverClassName, kPellorinUserClientType);
        }
    }
    ~RawCard() {
        // The destructor body runs before the members go, so the connection closes while this
        // struct still holds its card.
        if (connect != 0) {
            IOServiceClose(connect);
        }
    }
    // The destructor closes connect, so a copy would close the same connection twice.
    RawCard(const RawCard&) = delete;
    RawCard& operator=(const RawCard&) = delete;

    // Maps driver memory; null on failure.
    uint8_t* mapMemory(uint32_t type, uint64_t* size = nullptr) {
        mach_vm_address_t address = 0;
        mach_vm_size_t mapped = 0;
        // The kernel picks the address, because of kIOMapAnywhere. On failure *size is left as the
        // caller had it.
        if (IOConnectMapMemory64(connect, type, mach_task_self(), &address, &mapped,
                                 kIOMapAnywhere) != 0) {
            return nullptr;
        }
        if (size != nullptr) {
            *size = mapped;
        }
        return reinterpret_cast<uint8_t*>(address);
    }
    IOReturn outputOn(uint32_t mode) { return callScalars(S::VideoOutputOn, {mode, 0}); }
};

inline QuillmarshOutputFrameParamRec frameRecord(const void* buffer, uint32_t format,
                                                 uint32_t width, uint32_t height,
                                                 uint32_t rowBytes) {
    // Value-initialised, so the display times and frameID are zero until a caller sets them, as
    // the scheduling tests do.
    QuillmarshOutputFrameParamRec rec{};
    rec.frameBuffer = reinterpret_cast<uint64_t>(buffer);
    rec.activeRowBytes = rowBytes;
    rec.rowBytes = rowBytes;
    rec.width = width;
    rec.height = height;
    rec.pixelFormat = format;
    return rec;
}

// ADD_FAILURE does not end the test, so one run reports each violation with its selector, and the
// caller's cleanup still happens.
inline void expectNoViolations(const SimCard& card) {
    for (const Violation& v : card.violations()) {
        ADD_FAILURE() << "selector " << v.selector << ": " << v.what;
    }
}

}  // namespace qmh::pellorinsim::test
