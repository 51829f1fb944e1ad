/*
 * Narrows checked 64-bit scalars to the type a method wants, and passes an area's requests for
 * events, waits, the ticker and the description on to the card it was built with. The scalar
 * helpers write *out only on success, so callers test the result before they use the value.
 */
#include "CardPart.h"

#include "Card.h"

namespace qmh::pellorinsim {

using qmh::simcore::checkedScalar;

bool scalarU32(Ctx& c, uint32_t index, uint32_t* out) {
    uint64_t v = 0;
    if (!checkedScalar(c, ScalarType::U32, index, &v)) {
        return false;
    }
    *out = uint32_t(v);
    return true;
}

// Going through uint32_t keeps the low 32 bits as a bit pattern, so 0xFFFFFFFF comes out as -1.
bool scalarS32(Ctx& c, uint32_t index, int32_t* out) {
    uint64_t v = 0;
    if (!checkedScalar(c, ScalarType::S32, index, &v)) {
        return false;
    }
    *out = int32_t(uint32_t(v));
    return true;
}

bool scalarBool(Ctx& c, uint32_t index, bool* out) {
    uint64_t v = 0;
    if (!checkedScalar(c, ScalarType::kBool, index, &v)) {
        return false;
    }
    *out = v != 0;
    return true;
}

CardPart::CardPart(Card& card)
    : card_(card), config_(card.config()), changed_(card.changed_), tickerWake_(card.tickerWake_) {}

void CardPart::raiseEvents(uint32_t bits) {
    card_.raiseEvents(bits);
}

// The message goes to the running call's own outbox, so c must point to a live call.
void CardPart::queueEvent(Ctx* c, uint32_t type, const void* argument, size_t size) {
    card_.queueEventLocked(c->outbox, type, argument, size);
}

void CardPart::queueEventLocked(Outbox& outbox, uint32_t type, const void* argument, size_t size) {
    card_.queueEventLocked(outbox, type, argument, size);
}

void CardPart::ensureTicker() {
    card_.ensureTicker();
}

IOReturn CardPart::blockingWait(Ctx& c, const std::function<bool()>& done) {
    return card_.blockingWait(c, done);
}

HardwareDescriptionRec CardPart::descriptionRecord() const {
    return card_.descriptionRecord();
}

bool CardPart::modeSupported(uint32_t mode) const {
    return card_.modeSupported(mode);
}

}  // namespace qmh::pellorinsim
