// Checks one call against the card driver contract: the method's shape, scalar counts,
// structure sizes, argument buffers and the reserved bytes of its input record. Shared by the
// virtual card and the XPC service, which both refuse what the contract does not allow.
#pragma once

#include <cstdint>
#include <string>

#include "hardware/CardMethods.h"

// One call's arguments as a user client receives them.
struct CallArguments {
    const uint64_t* scalarIn = nullptr;
    uint32_t scalarInCount = 0;
    const void* structIn = nullptr;
    uint64_t structInSize = 0;
    const uint64_t* scalarOut = nullptr;
    uint32_t scalarOutCount = 0;
    const void* structOut = nullptr;
    uint64_t structOutSize = 0;
};

// What the call breaks, or empty when the method takes it.
std::string checkCall(const CardMethodInfo& method, const CallArguments& call);

// What a scalar breaks when it is not a value of its type, or empty.
std::string checkScalar(ScalarType type, uint32_t index, uint64_t value);

// How a value of each type travels, as the violations name it.
const char* scalarTypeText(ScalarType type);
