#include "CardPart.h"

#include <algorithm>
#include <cstring>

#include "Card.h"
#include "hardware/CallCheck.h"

namespace PellorinSim {

void Violate(Ctx& c, std::string what) {
    c.violated = true;
    c.card.AddViolation(c.args.selector, std::string(c.method.name) + ": " + what);
}

namespace {

bool CheckedScalar(Ctx& c, ScalarType type, uint32_t index, uint64_t* out) {
    const uint64_t v = c.args.scalarIn[index];
    if (std::string broken = CheckScalar(type, index, v); !broken.empty()) {
        Violate(c, std::move(broken));
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

bool ScalarU32(Ctx& c, uint32_t index, uint32_t* out) {
    uint64_t v = 0;
    if (!CheckedScalar(c, ScalarType::U32, index, &v)) {
        return false;
    }
    *out = uint32_t(v);
    return true;
}

bool ScalarS32(Ctx& c, uint32_t index, int32_t* out) {
    uint64_t v = 0;
    if (!CheckedScalar(c, ScalarType::S32, index, &v)) {
        return false;
    }
    *out = int32_t(uint32_t(v));
    return true;
}

bool ScalarBool(Ctx& c, uint32_t index, bool* out) {
    uint64_t v = 0;
    if (!CheckedScalar(c, ScalarType::Bool, index, &v)) {
        return false;
    }
    *out = v != 0;
    return true;
}

void Reply(Ctx& c, std::initializer_list<uint64_t> values) {
    const uint32_t n = uint32_t(values.size());
    std::copy_n(values.begin(), std::min(n, c.args.scalarOutCount), c.args.scalarOut);
    c.scalarsOut = n;
}

void ReplyStruct(Ctx& c, const void* data, size_t size) {
    const size_t n = std::min<uint64_t>(size, c.args.structOutSize);
    if (n > 0) {
        std::memcpy(c.args.structOut, data, n);
    }
    c.structOut = n;
}

CardPart::CardPart(Card& card)
    : card_(card), config_(card.config()), changed_(card.changed_), tickerWake_(card.tickerWake_) {}

void CardPart::RaiseEvents(uint32_t bits) {
    card_.RaiseEvents(bits);
}

void CardPart::QueueEvent(Ctx* c, uint32_t type, const void* argument, size_t size) {
    card_.QueueEventLocked(c->outbox, type, argument, size);
}

void CardPart::QueueEventLocked(Outbox& outbox, uint32_t type, const void* argument, size_t size) {
    card_.QueueEventLocked(outbox, type, argument, size);
}

void CardPart::EnsureTicker() {
    card_.EnsureTicker();
}

IOReturn CardPart::BlockingWait(Ctx& c, const std::function<bool()>& done) {
    return card_.BlockingWait(c, done);
}

HardwareDescriptionRec CardPart::DescriptionRecord() const {
    return card_.DescriptionRecord();
}

bool CardPart::ModeSupported(uint32_t mode) const {
    return card_.ModeSupported(mode);
}

}  // namespace PellorinSim
