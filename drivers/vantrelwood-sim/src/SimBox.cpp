// The handle of a published box: what tests look at and change.
#include <cstdio>

#include "Box.h"
#include "ControlPipe.h"
#include "Publish.h"

namespace qmh::vantrelwoodsim {

// The control pipe is made after publishing, because a line may arrive as soon as it listens and
// the handler acts on the published box.
SimBox::SimBox(std::shared_ptr<Box> box) : TestHandle(box), box_(std::move(box)) {
    publish();
    if (!box_->config().controlPipe.empty()) {
        control_ = std::make_unique<ControlPipe>(
            box_->config().controlPipe, [this](std::string_view line) {
                if (line == "remove") {
                    unplug();
                } else if (line == "add") {
                    replug();
                } else if (line == "power-cycle") {
                    switchOffAndOn();
                } else if (line == "release firmware") {
                    releaseFirmware();
                } else {
                    std::fprintf(stderr, "vantrelwood: unknown control line \"%.*s\"\n",
                                 int(line.size()), line.data());
                }
            });
    }
}

// The handler calls back into this object, and an "add" handled after the unplug would publish the
// box again.
SimBox::~SimBox() {
    control_.reset();  // no line arrives from here on
    unplug();
}

void SimBox::publish() {
    std::shared_ptr<qmh::iokit::PublishedService> published = publishBoxService(box_);
    box_->setPublication(published);
    // The handle keeps the publication; the box only reaches it while the handle lives.
    publication_ = std::move(published);
}

void SimBox::replug() {
    // Lines from the pipe's thread and calls from a test can meet here; the lock keeps the check,
    // the replug and the publishing one step against unplug().
    std::lock_guard lk(plugging_);
    if (!isUnplugged()) {
        return;
    }
    // The box comes back before its service does, since a program may open the new service as soon
    // as it appears.
    box_->replugged();
    publish();
}

void SimBox::powerCycle() {
    box_->powerCycle();
}

// The power cycle falls between unplug and replug, so a program that opens the new service meets
// the box after its power-up. plugging_ is free between the steps.
void SimBox::switchOffAndOn() {
    unplug();
    powerCycle();
    replug();
}

void SimBox::releaseFirmware() {
    box_->releaseFirmware();
}

int SimBox::heldSegments() const {
    std::lock_guard lk(box_->m_);
    return box_->firmware.waiting;
}

std::vector<uint32_t> SimBox::gammaTable(bool saved) const {
    std::lock_guard lk(box_->m_);
    // The return value is copied from the area's reference while the lock is still held, so the
    // caller never reads a table that a call is changing.
    return box_->gamma.table(saved);
}

std::vector<FirmwareSession> SimBox::firmwareSessions() const {
    std::lock_guard lk(box_->m_);
    return box_->firmware.sessions();
}

const BoxConfig& SimBox::config() const {
    return box_->config();
}

void SimBox::unplugAfterCalls(int calls) {
    box_->withTest([&](TestLayer& t) { t.unplugAfter = calls; });
}

void SimBox::unplug() {
    std::lock_guard lk(plugging_);
    box_->unplug();
}

int SimBox::openConnections() const {
    std::lock_guard lk(box_->m_);
    return box_->openConnections_;
}

std::vector<uint64_t> SimBox::word(BoxSelector setter, uint32_t id) const {
    std::lock_guard lk(box_->m_);
    return box_->words.word(setter, id);
}

std::vector<uint8_t> SimBox::label() const {
    std::lock_guard lk(box_->m_);
    return box_->label.label();
}

}  // namespace qmh::vantrelwoodsim
