/*
 * Lets a method handler check an input scalar, record a broken call under its selector and method
 * name, and fill the caller's outputs without writing past the room the caller gave.
 */
#include "BoxPart.h"

#include <algorithm>
#include <cstring>

#include "Box.h"
#include "hardware/CallCheck.h"

namespace VantrelwoodSim {

void violate(Ctx& c, std::string what) {
    c.box.addViolation(c.args.selector, std::string(c.method.name) + ": " + what);
}

bool scalarIn(Ctx& c, uint32_t index, uint64_t* out) {
    const uint64_t v = c.args.scalarIn[index];
    // A broken value is recorded and leaves out unset, so the handler must return on false.
    if (std::string broken = CheckScalar(c.method.inputTypes.types[index], index, v);
        !broken.empty()) {
        violate(c, std::move(broken));
        return false;
    }
    *out = v;
    return true;
}

void reply(Ctx& c, std::initializer_list<uint64_t> values) {
    reply(c, std::span<const uint64_t>(values.begin(), values.size()));
}

void reply(Ctx& c, std::span<const uint64_t> values) {
    const uint32_t n = uint32_t(values.size());
    // Only the copy is limited: three values for a caller with room for two write two, while
    // scalarsOut becomes 3.
    std::copy_n(values.begin(), std::min(n, c.args.scalarOutCount), c.args.scalarOut);
    c.scalarsOut = n;
}

void replyStruct(Ctx& c, const void* data, size_t size) {
    const size_t n = std::min<uint64_t>(size, c.args.structOutSize);
    if (n > 0) {
        std::memcpy(c.args.structOut, data, n);
    }
    // Unlike scalarsOut, this is the size after the cut to the caller's room.
    c.structOut = n;
}

}  // namespace VantrelwoodSim
