// The state every simulated device keeps under its lock, and what a test's handle asks of
// it: the call log, scripted replies, the fault of opens, violations and unplugging.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim-core/Call.h"
#include "sim-core/CallLog.h"
#include "sim-core/TestLayer.h"

namespace qmh::simcore {

// Whether the device is unplugged and the calls that broke its contract.
class DeviceState {
public:
    // `violationLog`: a file each violation is also appended to, one line each, for a
    // program's device that another process watches (empty: none).
    explicit DeviceState(std::string violationLog) : violationLog_(std::move(violationLog)) {}

    // Records a violation; the lock is held.
    void addViolation(uint32_t selector, std::string what);

    // Each takes the lock.
    std::vector<Violation> violations() const;
    void clearViolations();
    bool isUnplugged() const;

    mutable std::mutex m_;
    bool unplugged_ = false;
    std::vector<Violation> violations_;

private:
    const std::string violationLog_;
};

// A device with, when tests publish it, its test layer (Test: TestLayer or one that adds to
// it).
template <class Test>
class Device : public DeviceState {
public:
    explicit Device(bool forTests, std::string violationLog = {})
        : DeviceState(std::move(violationLog)),
          test_(forTests ? std::make_unique<Test>() : nullptr) {}

    // The status an injected fault fails this open with; 0 when none. The lock is held.
    IOReturn openFault() { return test_ ? test_->openFault.take() : 0; }

    // Answers the call with `answer` (the lock is held); on a device tests publish, the call
    // and its answer go into the log.
    template <class Answer>
    IOReturn logged(MethodArgs& args, Answer answer) {
        if (!test_) {
            return answer();
        }
        CallRecord record = test_->start(args);
        const IOReturn result = answer();
        test_->finish(std::move(record), args, result);
        return result;
    }

    // What a test's handle asks; each takes the lock and changes nothing on a device
    // without a test layer.
    std::vector<CallRecord> calls() const {
        std::lock_guard lk(m_);
        return test_ ? test_->calls : std::vector<CallRecord>{};
    }
    std::vector<CallRecord> callsOf(uint32_t selector) const {
        std::vector<CallRecord> all = calls();
        std::erase_if(all, [&](const CallRecord& c) { return c.selector != selector; });
        return all;
    }
    void clearCalls() {
        withTest([](Test& t) { t.calls.clear(); });
    }
    void scriptReply(uint32_t selector, ScriptedReply reply) {
        withTest([&](Test& t) { t.scripts[selector] = std::move(reply); });
    }
    void clearScripts() {
        withTest([](Test& t) { t.scripts.clear(); });
    }
    void failOpen(IOReturn status, int times) {
        withTest([&](Test& t) { t.openFault = {status, times}; });
    }
    // Runs `change` on the test layer under the lock.
    template <class Change>
    void withTest(Change change) {
        std::lock_guard lk(m_);
        if (test_) {
            change(*test_);
        }
    }

    const std::unique_ptr<Test> test_;  // null on configured devices
};

}  // namespace qmh::simcore
