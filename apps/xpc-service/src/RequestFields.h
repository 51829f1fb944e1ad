// The values a request carries, read as the service's handlers take them: a missing number
// reads as 0, missing or empty data as no buffer; a method number keeps its low 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xpc-service/IOKitMessage.h"
#include "xpc-service/XPCMessage.h"

namespace qmh::xpcservice {

inline std::uint64_t number(const XPCMessage* m, const char* key) {
    std::uint64_t value = 0;
    m->getValue(key, value);
    return value;
}

inline std::uint32_t number32(const XPCMessage* m, const char* key) {
    return static_cast<std::uint32_t>(number(m, key));
}

inline int method(const XPCMessage* m) {
    return static_cast<int>(number32(m, kMethodKey));
}

struct Bytes {
    const void* data = nullptr;
    std::size_t length = 0;
};

inline Bytes data(const XPCMessage* m, const char* key) {
    Bytes b;
    m->getDataValue(key, b.data, b.length);
    if (b.length == 0) {
        b.data = nullptr;  // an empty buffer is no buffer
    }
    return b;
}

}  // namespace qmh::xpcservice
