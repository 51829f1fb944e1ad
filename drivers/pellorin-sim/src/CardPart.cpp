#include "CardPart.h"

#include <algorithm>
#include <cstring>

#include "Card.h"
#include "hardware/CallCheck.h"

namespace qmh::pellorinsim {

void violate(Ctx& c, std::string what) {
    c.violated = true;
    c.card.addViolation(c.args.selector, std::string(c.method.name) + ": " + what);
}

namespace {

bool checkedScalar(Ctx& c, ScalarType type, uint32_t index, uint64_t* out) {
    const uint64_t v = c.args.scalarIn[index];
    if (std::string broken = CheckScalar(type, index, v); !broken.empty()) {
        violate(c, std::move(broken));
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

bool scalarU32(Ctx& c, uint32_t index, uint32_t* out) {
    uint64_t v = 0;
    if (!checkedScalar(c, ScalarType::U32, index, &v)) {
        return false;
    }
    *out = uint32_t(v);
    return true;
}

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
    if (!checkedScalar(c, ScalarType::Bool, index, &v)) {
        return false;
    }
    *out = v != 0;
    return true;
}

void reply(Ctx& c, std::initializer_list<uint64_t> values) {
    reply(c, std::span<const uint64_t>(values.begin(), values.size()));
}

void reply(Ctx& c, std::span<const uint64_t> values) {
    const uint32_t n = uint32_t(values.size());
    std::copy_n(values.begin(), std::min(n, c.args.scalarOutCount), c.args.scalarOut);
    c.scalarsOut = n;
}

void replyStruct(Ctx& c, const void* data, size_t size) {
    const size_t n = std::min<uint64_t>(size, c.args.structOutSize);
    if (n > 0) {
        std::memcpy(c.args.structOut, data, n);
    }
    c.structOut = n;
}

CardPart::CardPart(Card& card)
    : card_(card), config_(card.config()), changed_(card.changed_), tickerWake_(card.tickerWake_) {}

void CardPart::raiseEvents(uint32_t bits) {
    card_.raiseEvents(bits);
}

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
