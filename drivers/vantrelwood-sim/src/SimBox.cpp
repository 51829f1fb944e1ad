// The handle of a published box: what tests look at and change.
#include <algorithm>

#include "Box.h"

namespace VantrelwoodSim {

SimBox::SimBox(std::shared_ptr<Box> box, std::shared_ptr<void> publication)
    : box_(std::move(box)), publication_(std::move(publication)) {}

SimBox::~SimBox() {
    Unplug();
}

const BoxConfig& SimBox::Config() const {
    return box_->config();
}

std::vector<CallRecord> SimBox::Calls() const {
    std::lock_guard lk(box_->m_);
    return box_->test_ ? box_->test_->calls : std::vector<CallRecord>{};
}

std::vector<CallRecord> SimBox::CallsOf(BoxSelector selector) const {
    std::vector<CallRecord> all = Calls();
    std::erase_if(all, [&](const CallRecord& c) { return c.selector != SelectorValue(selector); });
    return all;
}

void SimBox::ClearCalls() {
    std::lock_guard lk(box_->m_);
    if (box_->test_) {
        box_->test_->calls.clear();
    }
}

std::vector<Violation> SimBox::Violations() const {
    std::lock_guard lk(box_->m_);
    return box_->violations_;
}

void SimBox::ClearViolations() {
    std::lock_guard lk(box_->m_);
    box_->violations_.clear();
}

void SimBox::ScriptReply(BoxSelector selector, ScriptedReply reply) {
    std::lock_guard lk(box_->m_);
    if (box_->test_) {
        box_->test_->scripts[selector] = std::move(reply);
    }
}

void SimBox::ClearScripts() {
    std::lock_guard lk(box_->m_);
    if (box_->test_) {
        box_->test_->scripts.clear();
    }
}

void SimBox::FailOpen(IOReturn status, int times) {
    std::lock_guard lk(box_->m_);
    if (box_->test_) {
        box_->test_->openFault = status;
        box_->test_->openFaultTimes = times;
    }
}

void SimBox::FailSelector(BoxSelector selector, IOReturn status, int afterGoodCalls) {
    std::lock_guard lk(box_->m_);
    if (box_->test_) {
        box_->test_->faults[selector] = {status, afterGoodCalls};
    }
}

void SimBox::ClearFaults() {
    std::lock_guard lk(box_->m_);
    if (box_->test_) {
        box_->test_->faults.clear();
        box_->test_->openFault = 0;
        box_->test_->unplugAfter = 0;
    }
}

void SimBox::Unplug() {
    box_->unplug();
}

void SimBox::UnplugAfterCalls(int calls) {
    std::lock_guard lk(box_->m_);
    if (box_->test_) {
        box_->test_->unplugAfter = calls;
    }
}

bool SimBox::IsUnplugged() const {
    std::lock_guard lk(box_->m_);
    return box_->unplugged_;
}

std::vector<uint64_t> SimBox::Word(BoxSelector setter, uint32_t id) const {
    std::lock_guard lk(box_->m_);
    return box_->words.word(setter, id);
}

std::vector<uint8_t> SimBox::Label() const {
    std::lock_guard lk(box_->m_);
    return box_->label.label();
}

}  // namespace VantrelwoodSim
