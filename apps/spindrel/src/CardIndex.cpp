/*
 * Parses in three steps: skip blanks and sign, gather a capped magnitude, then apply the sign and
 * cut to 32 bits.
 */
#include "spindrel/CardIndex.h"

#include <limits>

uint32_t parseCardIndex(const char* text) {
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Magnitude up to 2^63, the largest a signed 64-bit value reaches (negative side).
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Tested before multiplying, so the product plus a digit cannot wrap the unsigned 64-bit
        // magnitude.
        if (magnitude > kLimit / 10) {
            magnitude = kLimit + 1;  // saturated; the digits that follow change nothing
            continue;
        }
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > kLimit)
            magnitude = kLimit + 1;
    }
    int64_t value = 0;
    if (negative) {
        value = magnitude >= kLimit ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(magnitude);
    } else {
        value = magnitude >= kLimit ? std::numeric_limits<int64_t>::max()
                                    : static_cast<int64_t>(magnitude);
    }
    // "4294967297" gives 1; text saturated upwards gives 4294967295, and downwards 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}
