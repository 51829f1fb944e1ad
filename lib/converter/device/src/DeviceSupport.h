// What the device operations share: the setter convention over the box's registers and the
// assertions on port records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "converter/VantrelwoodDevice.h"

// Stops the program when a port record is of the wrong type or direction: a caller's
// programming error, not a box's state.
#define QMH_DEVICE_ASSERT(operation, condition) \
    ((condition) ? void(0)                      \
                 : ::qmh::converter::assertionFailed(operation, kDeviceSource, #condition))

namespace qmh::converter {

inline constexpr const char* kDeviceSource = "Common/Userland/VantrelwoodDevice";

[[noreturn]] void assertionFailed(const char* operation, const char* source, const char* condition);

// One register of the box as a setter sees it: read once, cut to the bits the operation
// owns, changed in `wanted`, written only when it differs.
struct Register {
    std::function<bool(uint32_t*)> read;
    std::function<bool(uint32_t)> write;
    uint32_t mask = 0xFFFFFFFF;
    uint32_t value = 0;   // as read, cut to the mask
    uint32_t wanted = 0;  // what the operation wants written; the value read until changed

    // `wanted` with the bits of `bits` replaced by `to`.
    void change(uint32_t bits, uint32_t to) { wanted = (wanted & ~bits) | (to & bits); }
    bool bit(uint32_t bits) const { return (value & bits) != 0; }
};

using Box = VantrelwoodInstanceRec*;

Register boxRegister(Box box, bool (*get)(Box, uint32_t*), bool (*set)(Box, uint32_t),
                     uint32_t mask = 0xFFFFFFFF);
// A register kept per output or port id.
Register boxRegisterOf(Box box, bool (*get)(Box, uint32_t, uint32_t*),
                       bool (*set)(Box, uint32_t, uint32_t), uint32_t id);

// Reads each register in order; false at the first that fails.
bool readRegisters(std::initializer_list<Register*> registers);

// Writes each register whose wanted value differs from the value read, in order, dropping
// the device's profile after each write; false at the first write that fails.
bool writeChanged(VantrelwoodDevice& device, std::initializer_list<Register*> registers);

// A setting the box reads as N values of one type in one call: get(box, &values[0], ...).
template <class T, size_t N, class Get>
bool readBoxValues(Box box, Get get, T (&values)[N]) {
    const auto read = [&]<size_t... I>(std::index_sequence<I...>) {
        return get(box, &values[I]...);
    };
    return read(std::make_index_sequence<N>());
}

// The setter of a setting the box reads and writes as N values of one type in one call each
// (a video gain's signed bytes, a flag): reads them, and writes all when any differs, dropping
// the device's profile.
template <class T, size_t N, class Get, class Set>
bool setBoxValues(VantrelwoodDevice& device, Box box, Get get, Set set, const T (&wanted)[N]) {
    T current[N] = {};
    if (!readBoxValues(box, get, current)) {
        return false;
    }
    if (std::equal(std::begin(wanted), std::end(wanted), std::begin(current))) {
        return true;
    }
    const auto write = [&]<size_t... I>(std::index_sequence<I...>) {
        return set(box, wanted[I]...);
    };
    if (!write(std::make_index_sequence<N>())) {
        return false;
    }
    device.stopUsingProfile();
    return true;
}

}  // namespace qmh::converter
