// Writer of the standard XML property-list format (version 1.0, UTF-8, tab indents,
// dictionary keys in byte order).
#pragma once

#include <optional>
#include <string>

#include "plist/Value.h"

namespace qmh::plist {

// The document, or nothing when a string or key cannot be carried by XML 1.0 (invalid
// UTF-8, or a control character other than tab, line feed and carriage return) or a date
// lies outside the years 1 to 9999.
std::optional<std::string> writeXml(const Value& value);

}  // namespace qmh::plist
