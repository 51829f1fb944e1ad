// What tests see of a simulated device's calls: the call log, the calls that broke the
// contract and the replies a test scripts in place of the device's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iokit/IOReturn.h"

namespace qmh::simcore {

// One driver method call as the device saw it.
struct CallRecord {
    uint32_t selector = 0;
    std::vector<uint64_t> scalarsIn;
    std::vector<uint8_t> structIn;
    uint32_t scalarOutAsked = 0;
    uint64_t structOutAsked = 0;
    IOReturn result = 0;
    std::vector<uint64_t> scalarsOut;
    std::vector<uint8_t> structOut;
};

// A call the contract does not allow.
struct Violation {
    uint32_t selector = 0;
    std::string what;
};

// A reply that replaces the device's own answer to a selector (the device's state is not
// touched). Scalars and structure may be fewer or more than the caller asked for.
struct ScriptedReply {
    IOReturn status = kIOReturnSuccess;
    std::optional<std::vector<uint64_t>> scalars;
    std::optional<std::vector<uint8_t>> structure;
    int times = 0;  // how many calls it answers; 0: every call until cleared
};

}  // namespace qmh::simcore
