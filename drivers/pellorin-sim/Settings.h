// The card's plain settings: values a setter selector stores and its getter reads back.
#pragma once

#include <array>
#include <cstdint>

namespace PellorinSim {

// How one scalar of a setting travels: bool as 0 or 1, unsigned 32-bit zero-extended, signed
// 32-bit sign-extended, or any 64-bit value.
enum class ScalarKind : uint8_t { Bool, U32, S32, U64 };

struct SettingRow {
    uint16_t setter;  // 0: read-only
    uint16_t getter;  // 0: write-only
    uint8_t count;
    std::array<ScalarKind, 4> kinds;
    std::array<uint64_t, 4> defaults;
};

// The row whose setter or getter is this selector, or null.
const SettingRow* FindSetting(uint32_t selector);

// Whether a 64-bit scalar is a valid value of the kind.
bool ScalarFits(ScalarKind kind, uint64_t value);

}  // namespace PellorinSim
