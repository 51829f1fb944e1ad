// The handle of a published card: what tests look at and change.
#include "Card.h"
#include "FrameDump.h"
#include "iokit/Driver.h"

namespace qmh::pellorinsim {

// Lets tests inspect and steer a published card from outside. Queries take the card's lock for one
// short look and return copies, while map faults and held calls are set through the card's test
// layer. A held call is driven in order: arm it, poll until it is held, then release it.
// Destroying the handle unplugs the card.
SimCard::SimCard(std::shared_ptr<Card> card, std::shared_ptr<void> publication)
    : TestHandle(card), card_(std::move(card)), publication_(std::move(publication)) {}

SimCard::~SimCard() {
    unplug();
}

const CardConfig& SimCard::config() const {
    return card_->config();
}

void SimCard::failMap(uint32_t memoryType, IOReturn status, FaultUses uses) {
    card_->withTest([&](TestLayer& t) { t.mapFaults[memoryType] = {status, uses}; });
}

void SimCard::holdNextCall(CardSelector selector, IOReturn status) {
    // Replaces any hold armed before, so only the latest selector and status count.
    card_->withTest([&](TestLayer& t) {
        t.hold = {selectorValue(selector), status, false, false};
    });
}

bool SimCard::callHeld() const {
    std::lock_guard lk(card_->m_);
    // A card without a test layer reports no held call.
    return card_->test_ != nullptr && card_->test_->hold.holding;
}

void SimCard::releaseHeldCall() {
    card_->withTest([](TestLayer& t) { t.hold.released = true; });
    // Wakes threads waiting on the card so that they check the release flag again.
    card_->changed_.notify_all();
}

void SimCard::unplug() {
    card_->unplug();
    // The handle keeps the publication as a void pointer, so it is cast back to be terminated.
    if (publication_) {
        static_cast<qmh::iokit::PublishedService*>(publication_.get())->terminate();
    }
}

size_t SimCard::eventWaiters() const {
    std::lock_guard lk(card_->m_);
    return card_->events.waiters();
}

OutputState SimCard::output() const {
    std::lock_guard lk(card_->m_);
    OutputState s;
    card_->output.fill(s);
    card_->playback.fill(s);
    return s;
}

BlendState SimCard::blend() const {
    std::lock_guard lk(card_->m_);
    return card_->keyer.blend();
}

std::optional<StoredFrame> SimCard::lastOutputFrame() const {
    std::lock_guard lk(card_->m_);
    return card_->output.shown();
}

bool SimCard::saveLastOutputFrame(const std::string& path) const {
    // The lock is released once the frame is copied, so writing the file does not stall the card.
    const std::optional<StoredFrame> frame = lastOutputFrame();
    return frame && writeFrameDump(*frame, path);
}

std::vector<uint64_t> SimCard::setting(CardSelector setter) const {
    std::lock_guard lk(card_->m_);
    return card_->settings.stored(setter);
}

void SimCard::sendDeviceEvent(uint32_t type, uint32_t argument) {
    // Filled under the lock and sent after it, so delivery does not run with the card locked.
    Outbox outbox;
    {
        std::lock_guard lk(card_->m_);
        card_->queueEventLocked(outbox, type, &argument, sizeof argument);
    }
    outbox.send();
}

bool SimCard::waitForInterrupts(uint64_t count, int timeoutMs) const {
    std::unique_lock lk(card_->m_);
    // Counted from now: at 100 interrupts, a count of 5 waits for 105. A negative timeout waits
    // without limit.
    const uint64_t target = card_->output.interrupts() + count;
    const auto reached = [&] { return card_->output.interrupts() >= target; };
    if (timeoutMs < 0) {
        card_->changed_.wait(lk, reached);
        return true;
    }
    return card_->changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), reached);
}

void SimCard::scriptInputFrame(const InputFrameScript& script) {
    std::lock_guard lk(card_->m_);
    card_->input.script(script);
}

std::vector<uint64_t> SimCard::heldSecondFields() const {
    std::lock_guard lk(card_->m_);
    return card_->input.heldSecondFields();
}

}  // namespace qmh::pellorinsim
