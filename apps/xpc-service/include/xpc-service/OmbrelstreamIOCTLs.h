// The driver's method numbers and names as the service exports them: every named method of
// the card driver in order, then a "Count" row.
#pragma once

#include <array>
#include <cstdint>

#include "hardware/CardMethods.h"

struct OmbrelstreamIOCTL {
    std::uint32_t number;
    const char* name;
};

inline constexpr std::uint32_t kOmbrelstreamIOCTLCountNumber = 196;

constexpr std::size_t ombrelstreamIoctlRowCount() {
    std::size_t n = 1;  // "Count"
    for (const CardMethodInfo& m : kCardMethods) {
        n += m.namedByDriver ? 1 : 0;
    }
    return n;
}

constexpr std::array<OmbrelstreamIOCTL, ombrelstreamIoctlRowCount()> makeOmbrelstreamIoctLs() {
    std::array<OmbrelstreamIOCTL, ombrelstreamIoctlRowCount()> rows{};
    std::size_t i = 0;
    for (const CardMethodInfo& m : kCardMethods) {
        if (m.namedByDriver) {
            rows[i++] = {m.selector, m.name.data()};
        }
    }
    rows[i] = {kOmbrelstreamIOCTLCountNumber, "Count"};
    return rows;
}

// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" const std::array<OmbrelstreamIOCTL, ombrelstreamIoctlRowCount()> OmbrelstreamIOCTLs;
