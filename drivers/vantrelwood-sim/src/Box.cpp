/*
 * Runs one simulated box: a single mutex guards its state, and a table of routes filled by its
 * parts (identity, FPGA, label, words, gamma, firmware) answers the calls. Opening hands out the
 * number of the current plug-in, and a call must bring that number back, so connections from
 * before a replug stay dead. Firmware segment calls may sleep at a hold first, which the other
 * methods end by changing state and notifying. Changes are written out to the state file.
 */
#include "Box.h"

#include <cstdio>

#include "StateFile.h"

namespace qmh::vantrelwoodsim {

namespace {

// The configuration as the box runs it: its ports spelled out.
BoxConfig resolved(BoxConfig config) {
    config.ports = portsOf(config);
    return config;
}

}  // namespace

// The parts are built from config_ and not from the parameter, which has been moved from by then.
Box::Box(BoxConfig config, bool forTests)
    : Device(forTests),
      config_(resolved(std::move(config))),
      identity(config_),
      fpga(config_),
      label(config_),
      words(config_),
      gamma(config_),
      firmware(config_, fpga) {
    identity.addRoutes(routes_);
    fpga.addRoutes(routes_);
    label.addRoutes(routes_);
    words.addRoutes(routes_);
    gamma.addRoutes(routes_);
    firmware.addRoutes(routes_);
    saveState();
}

void Box::setPublication(std::weak_ptr<qmh::iokit::PublishedService> publication) {
    std::lock_guard lk(m_);
    publication_ = std::move(publication);
}

IOReturn Box::open(uint32_t type, uint64_t* plugging) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    if (const IOReturn fault = openFault(); fault != 0) {
        return fault;
    }
    *plugging = plugging_;
    // A refused open is not counted, so closed() must be called only for opens that succeeded.
    if (type != qmh::converter::kBoxUserClientType) {
        return kIOReturnBadArgument;
    }
    ++openConnections_;
    return kIOReturnSuccess;
}

void Box::closed() {
    std::lock_guard lk(m_);
    --openConnections_;
}

IOReturn Box::call(uint64_t plugging, MethodArgs& args) {
    IOReturn result = kIOReturnSuccess;
    bool unplugNow = false;
    {
        std::unique_lock lk(m_);
        if (args.selector == uint32_t(BoxSelector::WriteFirmwareSegment)) {
            // The wait lets go of the lock, so it has to come before the plug-in check: the box
            // may be replugged meanwhile.
            waitAtHold(lk, plugging);
        }
        if (plugging != plugging_) {
            // A connection of an earlier plug-in: that device is gone.
            args.scalarOutCount = 0;
            args.structOutSize = 0;
            return kIOReturnNoDevice;
        }
        result = logged(args, [&] { return run(args); });
        // With unplugAfter at 2, the first call leaves 1 and the second leaves 0 and unplugs; at 0
        // nothing is armed. Calls from an earlier plug-in returned above and do not count.
        unplugNow = test_ != nullptr && test_->unplugAfter > 0 && --test_->unplugAfter == 0;
    }
    if (unplugNow) {
        // unplug() takes the lock itself, so it runs after the scope above; this call still
        // returns the result it got.
        unplug();
    }
    return result;
}

void Box::waitAtHold(std::unique_lock<std::mutex>& lk, uint64_t plugging) {
    const auto goOn = [&] { return unplugged_ || plugging != plugging_ || !firmware.holds(); };
    if (goOn()) {
        return;
    }
    ++firmware.waiting;
    // Saved before sleeping so that the state file shows the waiting call.
    saveState();
    holdChanged_.wait(lk, goOn);
    --firmware.waiting;
    saveState();
}

// Needs the lock held. The output sizes are set on every path, zero when no route was asked.
IOReturn Box::run(MethodArgs& args) {
    IOReturn result = kIOReturnSuccess;
    uint32_t scalarsOut = 0;
    uint64_t structOut = 0;
    if (unplugged_) {
        result = kIOReturnNoDevice;
    } else if (!isBoxMethod(args.selector)) {
        addViolation(args.selector, "no such selector");
        result = kIOReturnBadArgument;
    } else {
        Ctx c{{*this, args, boxMethod(args.selector)}, *this, BoxSelector(args.selector)};
        result = routes_.answer(c, test_);
        scalarsOut = c.scalarsOut;
        structOut = c.structOut;
        if (c.changed) {
            saveState();
        }
    }
    args.scalarOutCount = scalarsOut;
    args.structOutSize = structOut;
    return result;
}

void Box::unplug() {
    std::shared_ptr<qmh::iokit::PublishedService> published;
    {
        std::lock_guard lk(m_);
        if (unplugged_) {
            return;
        }
        unplugged_ = true;
        published = publication_.lock();
        saveState();
    }
    // Calls asleep at the hold wake, see unplugged_ and end with kIOReturnNoDevice.
    holdChanged_.notify_all();
    // Outside the lock: the removal notifications run the program's callbacks, which may call
    // the box.
    if (published) {
        published->terminate();
    }
}

void Box::replugged() {
    std::lock_guard lk(m_);
    unplugged_ = false;
    // Outdates the number that earlier connections hold, including calls still waking from the
    // hold.
    ++plugging_;
    firmware.cut();
    saveState();
    holdChanged_.notify_all();
}

void Box::powerCycle() {
    std::lock_guard lk(m_);
    firmware.cut();
    fpga.powerCycle();
    gamma.powerCycle();
    saveState();
    holdChanged_.notify_all();
}

void Box::releaseFirmware() {
    std::lock_guard lk(m_);
    firmware.release();
    holdChanged_.notify_all();
}

// Callers hold the lock, except the constructor. A failed write is only reported on stderr and
// changes no call's result.
void Box::saveState() const {
    if (config_.stateFile.empty()) {
        return;
    }
    std::string text =
        "model " + std::to_string(config_.model) + "\nplugged " + (unplugged_ ? "0" : "1") + '\n';
    label.describe(text);
    words.describe(text);
    gamma.describe(text);
    fpga.describe(text);
    firmware.describe(text);
    if (!replaceFile(config_.stateFile, text)) {
        std::fprintf(stderr, "vantrelwood: cannot write state file %s\n",
                     config_.stateFile.c_str());
    }
}

}  // namespace qmh::vantrelwoodsim
