/*
 * Checks the arguments of a card call against the description of its method, without making the
 * call. The result is a text that says what is wrong, and an empty string means the arguments fit.
 * checkCall looks at the shape of the whole call, and checkScalar at the value of one scalar.
 */
#include "hardware/CallCheck.h"

#include <cinttypes>
#include <cstdio>

// The order of the tests matters: sizes first, then pointers, then the record's bytes, because the
// last step reads through structIn.
std::string checkCall(const CardMethodInfo& m, const CallArguments& a) {
    char text[200];
    if (!m.described) {
        return "no client may call this method";
    }
    if (!m.accepts(a.scalarInCount, a.scalarOutCount, a.structInSize, a.structOutSize)) {
        std::snprintf(text, sizeof text,
                      "call with %u/%u scalars and %" PRIu64 "/%" PRIu64
                      " structure bytes; the method takes %u/%u scalars and %u..%u/%u..%u",
                      a.scalarInCount, a.scalarOutCount, a.structInSize, a.structOutSize,
                      m.scalarInputs, m.scalarOutputs, m.structInput.min, m.structInput.max,
                      m.structOutput.min, m.structOutput.max);
        return text;
    }
    // A null buffer is fine as long as its count or size is 0.
    if ((a.scalarInCount > 0 && a.scalarIn == nullptr) ||
        (a.structInSize > 0 && a.structIn == nullptr) ||
        (a.scalarOutCount > 0 && a.scalarOut == nullptr) ||
        (a.structOutSize > 0 && a.structOut == nullptr)) {
        return "argument buffer missing";
    }
    const auto* in = static_cast<const uint8_t*>(a.structIn);
    for (const ByteRange& r : m.inputReserved) {
        // Ranges exclude their end and are cut to the bytes passed: a range from 8 to 16 in a
        // 12-byte record tests bytes 8 to 11.
        for (uint32_t i = r.from; i < r.to && i < a.structInSize; ++i) {
            if (in[i] != 0) {
                std::snprintf(text, sizeof text, "reserved byte %u of the record is 0x%02x", i,
                              in[i]);
                return text;
            }
        }
    }
    return {};
}

const char* scalarTypeText(ScalarType type) {
    switch (type) {
        case ScalarType::kBool:
            return "bool 0 or 1";
        case ScalarType::U8:
            return "zero-extended byte";
        case ScalarType::U32:
            return "zero-extended u32";
        case ScalarType::S32:
            return "sign-extended i32";
        case ScalarType::U64:
            return "u64";
    }
    // Reached for a value that is none of the listed enumerators.
    return "?";
}

std::string checkScalar(ScalarType type, uint32_t index, uint64_t value) {
    if (scalarFits(type, value)) {
        return {};
    }
    char text[120];
    std::snprintf(text, sizeof text, "scalar %u (0x%" PRIx64 ") is not a %s", index, value,
                  scalarTypeText(type));
    return text;
}
