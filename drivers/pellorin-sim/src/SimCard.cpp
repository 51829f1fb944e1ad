// The handle of a published card: what tests look at and change.
#include <algorithm>

#include "Card.h"
#include "FrameDump.h"
#include "iokit/Driver.h"

namespace PellorinSim {

SimCard::SimCard(std::shared_ptr<Card> card, std::shared_ptr<void> publication)
    : card_(std::move(card)), publication_(std::move(publication)) {}

SimCard::~SimCard() {
    Unplug();
}

const CardConfig& SimCard::config() const {
    return card_->config();
}

std::vector<CallRecord> SimCard::Calls() const {
    std::lock_guard lk(card_->m_);
    return card_->test_ ? card_->test_->calls : std::vector<CallRecord>{};
}

std::vector<CallRecord> SimCard::CallsOf(CardSelector selector) const {
    std::vector<CallRecord> calls = Calls();
    std::erase_if(calls,
                  [&](const CallRecord& c) { return c.selector != SelectorValue(selector); });
    return calls;
}

void SimCard::ClearCalls() {
    std::lock_guard lk(card_->m_);
    if (card_->test_) {
        card_->test_->calls.clear();
    }
}

std::vector<Violation> SimCard::Violations() const {
    std::lock_guard lk(card_->m_);
    return card_->violations_;
}

void SimCard::ClearViolations() {
    std::lock_guard lk(card_->m_);
    card_->violations_.clear();
}

void SimCard::ScriptReply(CardSelector selector, ScriptedReply reply) {
    std::lock_guard lk(card_->m_);
    if (card_->test_) {
        card_->test_->scripts[selector] = std::move(reply);
    }
}

void SimCard::ClearScripts() {
    std::lock_guard lk(card_->m_);
    if (card_->test_) {
        card_->test_->scripts.clear();
    }
}

void SimCard::FailOpen(IOReturn status, int times) {
    std::lock_guard lk(card_->m_);
    if (card_->test_) {
        card_->test_->openFault = {status, times};
    }
}

void SimCard::FailMap(uint32_t memoryType, IOReturn status, int times) {
    std::lock_guard lk(card_->m_);
    if (card_->test_) {
        card_->test_->mapFaults[memoryType] = {status, times};
    }
}

void SimCard::FailSelector(CardSelector selector, IOReturn status, int times) {
    ScriptedReply reply;
    reply.status = status;
    reply.times = times;
    ScriptReply(selector, std::move(reply));
}

void SimCard::ClearFaults() {
    std::lock_guard lk(card_->m_);
    if (card_->test_) {
        card_->test_->openFault = {};
        card_->test_->mapFaults.clear();
        card_->test_->scripts.clear();
    }
}

void SimCard::Unplug() {
    card_->Unplug();
    if (publication_) {
        static_cast<qmh::iokit::PublishedService*>(publication_.get())->terminate();
    }
}

bool SimCard::IsUnplugged() const {
    std::lock_guard lk(card_->m_);
    return card_->unplugged_;
}

OutputState SimCard::Output() const {
    std::lock_guard lk(card_->m_);
    OutputState s;
    card_->output.Fill(s);
    card_->playback.Fill(s);
    return s;
}

BlendState SimCard::Blend() const {
    std::lock_guard lk(card_->m_);
    return card_->keyer.blend();
}

std::optional<StoredFrame> SimCard::LastOutputFrame() const {
    std::lock_guard lk(card_->m_);
    return card_->output.shown();
}

bool SimCard::SaveLastOutputFrame(const std::string& path) const {
    const std::optional<StoredFrame> frame = LastOutputFrame();
    return frame && WriteFrameDump(*frame, path);
}

std::vector<uint64_t> SimCard::Setting(CardSelector setter) const {
    std::lock_guard lk(card_->m_);
    return card_->settings.Stored(setter);
}

void SimCard::SendDeviceEvent(uint32_t type, uint32_t argument) {
    Outbox outbox;
    {
        std::lock_guard lk(card_->m_);
        card_->QueueEventLocked(outbox, type, &argument, sizeof argument);
    }
    outbox.Send();
}

bool SimCard::WaitForInterrupts(uint64_t count, int timeoutMs) const {
    std::unique_lock lk(card_->m_);
    const uint64_t target = card_->output.interrupts() + count;
    return card_->changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                    [&] { return card_->output.interrupts() >= target; });
}

void SimCard::ScriptInputFrame(const InputFrameScript& script) {
    std::lock_guard lk(card_->m_);
    card_->input.Script(script);
}

std::vector<uint64_t> SimCard::HeldSecondFields() const {
    std::lock_guard lk(card_->m_);
    return card_->input.HeldSecondFields();
}

}  // namespace PellorinSim
