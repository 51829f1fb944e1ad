// Reading the lookup-table text file: a header line, then per entry a line of red, green and
// blue. Values are read without the process locale, truncated and limited to 0-1023.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qmh::vantrelwood {

struct GammaTables {
    std::array<uint16_t, 1024> red{};
    std::array<uint16_t, 1024> green{};
    std::array<uint16_t, 1024> blue{};
};

enum class LookupTableRead {
    kOk,
    kUnreadable,  // not a regular file we may open and read
    kBadFormat,   // fewer than 1024 entries before the first line that does not hold one
};

// A line longer than this ends the entries.
inline constexpr size_t kMaxLookupTableLine = 4096;

// `out` is written only when the result is ok.
LookupTableRead readLookupTableFile(const std::string& path, GammaTables& out);

}  // namespace qmh::vantrelwood
