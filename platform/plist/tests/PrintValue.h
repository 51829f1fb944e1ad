// Lets GoogleTest print values as their XML text.
#pragma once

#include <ostream>

#include "plist/Value.h"
#include "plist/Writer.h"

namespace qmh::plist {

// GoogleTest finds its printer by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
inline void PrintTo(const Value& v, std::ostream* os) {
    const auto text = writeXml(v);
    *os << (text ? *text : std::string("<value XML cannot carry>"));
}

}  // namespace qmh::plist
