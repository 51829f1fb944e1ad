// The card models of the family, indexed by the device id the driver reports (GetDeviceInfo).
#pragma once

#include <cstdint>

struct QuillmarshDeviceTableRow {
    uint32_t hardwareID;    // low 16 bits: the row index
    uint32_t property;      // a model property the library does not read
    const char* modelName;  // null in an empty row
};

inline constexpr uint32_t kQuillmarshDeviceTableRows = 70;

// NOLINTNEXTLINE(readability-identifier-naming)
extern const QuillmarshDeviceTableRow gQuillmarshDeviceTable[kQuillmarshDeviceTableRows];
