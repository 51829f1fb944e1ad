// Strict reader of the XML property-list format.
//
// Outside input: the reader never touches the network or the file system, loads no DTD,
// expands no entity other than the five predefined ones and character references, and
// refuses anything not in the format: a root other than one <plist> holding exactly one
// value, unknown elements or attributes, text between elements, malformed integers,
// reals, base64 or dates, duplicate dictionary keys, and anything after </plist>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plist/Value.h"

namespace qmh::plist {

enum class Format {
    kXml,      // the XML property-list format
    kBinary,   // a binary property list ("bplist"), recognised but not read
    kUnknown,  // anything else, including malformed XML
};

struct ReadLimits {
    size_t maxBytes = 32u << 20;  // whole document
    unsigned maxDepth = 128;      // nested dictionaries and arrays
};

struct ReadResult {
    std::optional<Value> value;  // set only on success
    Format format = Format::kUnknown;
    std::string error;  // why nothing was read; empty on success
};

ReadResult read(std::span<const uint8_t> bytes, const ReadLimits& limits = {});
ReadResult read(std::string_view bytes, const ReadLimits& limits = {});

}  // namespace qmh::plist
