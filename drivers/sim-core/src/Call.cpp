/*
 * Checks calls against their method's contract and writes answers into the caller's buffers.
 * Writes stop at the caller's room, while the counts answered go into the Call and leave args as
 * they were.
 */
#include "sim-core/Call.h"

#include <algorithm>
#include <cstring>

#include "hardware/CallCheck.h"
#include "sim-core/Device.h"

namespace qmh::simcore {

std::string contractBreak(const Call& c) {
    const MethodArgs& a = c.args;
    return checkCall(c.method, {a.scalarIn, a.scalarInCount, a.structIn, a.structInSize,
                                a.scalarOut, a.scalarOutCount, a.structOut, a.structOutSize});
}

void violate(Call& c, std::string what) {
    c.device.addViolation(c.args.selector, std::string(c.method.name) + ": " + what);
}

// The index must be below the call's scalarInCount. On a broken value the violation is recorded
// and out stays untouched.
bool checkedScalar(Call& c, ScalarType type, uint32_t index, uint64_t* out) {
    const uint64_t v = c.args.scalarIn[index];
    if (std::string broken = checkScalar(type, index, v); !broken.empty()) {
        violate(c, std::move(broken));
        return false;
    }
    *out = v;
    return true;
}

void reply(Call& c, std::initializer_list<uint64_t> values) {
    reply(c, std::span<const uint64_t>(values.begin(), values.size()));
}

void reply(Call& c, std::span<const uint64_t> values) {
    const uint32_t n = uint32_t(values.size());
    std::copy_n(values.begin(), std::min(n, c.args.scalarOutCount), c.args.scalarOut);
    // The full count, even past the room: three values for a room of two write two and set 3.
    c.scalarsOut = n;
}

void replyStruct(Call& c, const void* data, size_t size) {
    const size_t n = std::min<uint64_t>(size, c.args.structOutSize);
    if (n > 0) {
        std::memcpy(c.args.structOut, data, n);
    }
    // Unlike the scalar count, this one is cut to the room.
    c.structOut = n;
}

}  // namespace qmh::simcore
