// The handle of a published box: what tests look at and change.
#include <cstdio>

#include "Box.h"
#include "ControlPipe.h"
#include "Publish.h"

namespace VantrelwoodSim {

SimBox::SimBox(std::shared_ptr<Box> box) : box_(std::move(box)) {
    publish();
    if (!box_->config().controlPipe.empty()) {
        control_ = std::make_unique<ControlPipe>(
            box_->config().controlPipe, [this](std::string_view line) {
                if (line == "remove") {
                    Unplug();
                } else if (line == "add") {
                    Replug();
                } else if (line == "power-cycle") {
                    SwitchOffAndOn();
                } else if (line == "release firmware") {
                    ReleaseFirmware();
                } else {
                    std::fprintf(stderr, "vantrelwood: unknown control line \"%.*s\"\n",
                                 int(line.size()), line.data());
                }
            });
    }
}

SimBox::~SimBox() {
    control_.reset();  // no line arrives from here on
    Unplug();
}

void SimBox::publish() {
    std::shared_ptr<qmh::iokit::PublishedService> published = PublishService(box_);
    box_->setPublication(published);
    // The handle keeps the publication; the box only reaches it while the handle lives.
    publication_ = std::move(published);
}

void SimBox::Replug() {
    std::lock_guard lk(plugging_);
    if (!IsUnplugged()) {
        return;
    }
    box_->replugged();
    publish();
}

void SimBox::PowerCycle() {
    box_->powerCycle();
}

void SimBox::SwitchOffAndOn() {
    Unplug();
    PowerCycle();
    Replug();
}

void SimBox::ReleaseFirmware() {
    box_->releaseFirmware();
}

int SimBox::HeldSegments() const {
    std::lock_guard lk(box_->m_);
    return box_->firmware.waiting;
}

std::vector<uint32_t> SimBox::GammaTable(bool saved) const {
    std::lock_guard lk(box_->m_);
    return box_->gamma.table(saved);
}

std::vector<FirmwareSession> SimBox::FirmwareSessions() const {
    std::lock_guard lk(box_->m_);
    return box_->firmware.sessions();
}

const BoxConfig& SimBox::Config() const {
    return box_->config();
}

std::vector<CallRecord> SimBox::Calls() const {
    return box_->calls();
}

std::vector<CallRecord> SimBox::CallsOf(BoxSelector selector) const {
    return box_->callsOf(SelectorValue(selector));
}

void SimBox::ClearCalls() {
    box_->clearCalls();
}

std::vector<Violation> SimBox::Violations() const {
    return box_->violations();
}

void SimBox::ClearViolations() {
    box_->clearViolations();
}

void SimBox::ScriptReply(BoxSelector selector, ScriptedReply reply) {
    box_->scriptReply(SelectorValue(selector), std::move(reply));
}

void SimBox::ClearScripts() {
    box_->clearScripts();
}

void SimBox::FailOpen(IOReturn status, int times) {
    box_->failOpen(status, times);
}

void SimBox::FailSelector(BoxSelector selector, IOReturn status, int afterGoodCalls) {
    box_->withTest([&](TestLayer& t) { t.faults[selector] = {status, afterGoodCalls}; });
}

void SimBox::ClearFaults() {
    box_->withTest([](TestLayer& t) {
        t.faults.clear();
        t.openFault = {};
        t.unplugAfter = 0;
    });
}

void SimBox::Unplug() {
    std::lock_guard lk(plugging_);
    box_->unplug();
}

void SimBox::UnplugAfterCalls(int calls) {
    box_->withTest([&](TestLayer& t) { t.unplugAfter = calls; });
}

bool SimBox::IsUnplugged() const {
    return box_->isUnplugged();
}

int SimBox::OpenConnections() const {
    std::lock_guard lk(box_->m_);
    return box_->openConnections_;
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
