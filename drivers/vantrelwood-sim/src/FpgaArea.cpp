/*
 * Tracks whether the FPGA runs and which firmware it reports, apart from the firmware the box
 * holds for it. Programming replaces the held firmware, and a load copies it to the reported one:
 * at a reset, at a power cycle, or at once on models that start after programming. FirmwareArea
 * calls stopForProgramming when a session begins and programmed when it ends or is cut. Polling
 * the running state is not a pure read, since it counts down the start.
 */
#include "FpgaArea.h"

#include <array>

#include "Model.h"

namespace qmh::vantrelwoodsim {

// reported_ is copied from held_, so held_ must stay declared before it.
FpgaArea::FpgaArea(const BoxConfig& config)
    : BoxPart(config),
      loadable_(config.fpgaRunning),
      held_{config.firmwareMajor, config.firmwareMinor, config.firmwareSupported},
      reported_(held_),
      running_(config.fpgaRunning) {}

void FpgaArea::addRoutes(Routes& r) {
    r.on(BoxSelector::IsFPGARunning, this, &FpgaArea::running);
    r.on(BoxSelector::GetFPGAVersion, this, &FpgaArea::version);
    r.on(BoxSelector::ResetFPGA, this, &FpgaArea::reset);
}

IOReturn FpgaArea::running(Ctx& c) {
    bool up = running_;
    // While it starts, running_ is already true and only the answer is held back: with
    // fpgaStartPolls at 2 the first two polls answer 0 and the third answers 1.
    if (up && downPolls_ > 0) {
        --downPolls_;
        up = false;
        c.changed = true;
    }
    reply(c, {up ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn FpgaArea::version(Ctx& c) {
    reply(c, {reported_.major, reported_.minor, reported_.supported ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn FpgaArea::reset(Ctx& c) {
    // The FPGA reloads what the box holds, down for the configured number of polls.
    running_ = loadable_;
    // With nothing to load the FPGA stays stopped and the version call goes on giving the last
    // loaded one.
    if (loadable_) {
        reported_ = held_;
    }
    downPolls_ = config_.fpgaStartPolls;
    c.changed = true;
    return kIOReturnSuccess;
}

void FpgaArea::stopForProgramming() {
    running_ = false;
    downPolls_ = 0;
}

void FpgaArea::programmed(bool good) {
    // A bad configuration leaves held_ as it was but blocks every load until a good one arrives.
    loadable_ = good;
    if (!good) {
        return;
    }
    // Without a configured new version the minor number rises by one from the configured version,
    // not from the held one: a box set to 1.4 holds 1.5 after the first good update and after the
    // second.
    const auto fresh = config_.newFirmware.value_or(
        std::array<uint32_t, 2>{config_.firmwareMajor, config_.firmwareMinor + 1});
    held_ = {fresh[0], fresh[1], true};
    // Other models stay stopped and report the old version until a reset or power cycle loads the
    // new one.
    if (factsOf(config_.model).startsAfterProgramming) {
        running_ = true;
        downPolls_ = config_.fpgaStartPolls;
        reported_ = held_;
    }
}

void FpgaArea::powerCycle() {
    running_ = loadable_;
    // A power cycle skips the start polls, so a loadable FPGA answers as running at the first
    // poll.
    downPolls_ = 0;
    if (loadable_) {
        reported_ = held_;
    }
}

void FpgaArea::describe(std::string& out) const {
    out += std::string("fpga ") + (running_ ? "running" : "stopped") + " loadable " +
           (loadable_ ? "1" : "0") + " supported " + (reported_.supported ? "1" : "0") +
           " downpolls " + std::to_string(downPolls_) + '\n';
    out += "firmware version " + std::to_string(reported_.major) + '.' +
           std::to_string(reported_.minor) + '\n';
}

}  // namespace qmh::vantrelwoodsim
