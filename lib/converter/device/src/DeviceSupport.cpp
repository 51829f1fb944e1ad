// The setter convention over the box's registers, and the stop on a wrong port record.
#include "DeviceSupport.h"

namespace qmh::converter {

void assertionFailed(const char* operation, const char* source, const char* condition) {
    std::fprintf(stderr, "%s (%s): assertion failed: %s\n", operation, source, condition);
    std::abort();
}

// The accessors hold the box pointer, not the box, so a Register must not be used after its box is
// gone.
Register boxRegister(Box box, bool (*get)(Box, uint32_t*), bool (*set)(Box, uint32_t),
                     uint32_t mask) {
    Register r;
    r.read = [box, get](uint32_t* v) { return get(box, v); };
    r.write = [box, set](uint32_t v) { return set(box, v); };
    r.mask = mask;
    return r;
}

// The mask keeps its full default, so the whole word is compared and written.
Register boxRegisterOf(Box box, bool (*get)(Box, uint32_t, uint32_t*),
                       bool (*set)(Box, uint32_t, uint32_t), uint32_t id) {
    Register r;
    r.read = [box, get, id](uint32_t* v) { return get(box, id, v); };
    r.write = [box, set, id](uint32_t v) { return set(box, id, v); };
    return r;
}

bool readRegisters(std::initializer_list<Register*> registers) {
    for (Register* r : registers) {
        uint32_t v = 0;
        if (!r->read(&v)) {
            return false;
        }
        // Setting both alike is what lets writeChanged skip a register nobody changed.
        r->value = r->wanted = v & r->mask;
    }
    return true;
}

bool writeChanged(VantrelwoodDevice& device, std::initializer_list<Register*> registers) {
    for (Register* r : registers) {
        // Bits outside the mask are written as zero: with mask 0x0F, a read of 0x35 gives 0x05,
        // and wanting 0x07 writes 0x07.
        const uint32_t wanted = r->wanted & r->mask;
        if (wanted == r->value) {
            continue;
        }
        if (!r->write(wanted)) {
            return false;
        }
        r->value = wanted;
        // Done inside the loop so that the profile is dropped even if a later write fails.
        device.stopUsingProfile();
    }
    return true;
}

}  // namespace qmh::converter
