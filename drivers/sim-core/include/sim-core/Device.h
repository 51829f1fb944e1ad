// The state every simulated device keeps under its lock, and what a test's handle asks of
// it: the call log, scripted replies, injected faults, violations and unplugging.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim-core/Call.h"
#include "sim-core/CallLog.h"
#include "sim-core/TestLayer.h"

namespace qmh::simcore {

// Whether the device is unplugged, the calls that broke its contract and, when tests publish
// the device, its test layer.
class DeviceState {
public:
    // `violationLog`: a file each violation is also appended to, one line each, for a
    // program's device that another process watches (empty: none).
    explicit DeviceState(std::string violationLog, std::unique_ptr<TestLayer> testLayer = nullptr)
        : testLayer_(std::move(testLayer)), violationLog_(std::move(violationLog)) {}
    virtual ~DeviceState() = default;

    // Records a violation; the lock is held.
    void addViolation(uint32_t selector, std::string what);

    // The status an injected fault fails this open with; 0 when none. The lock is held.
    IOReturn openFault() { return testLayer_ ? testLayer_->openFault.take() : 0; }

    // Answers the call with `answer` (the lock is held); on a device tests publish, the call
    // and its answer go into the log.
    template <class Answer>
    IOReturn logged(MethodArgs& args, Answer answer) {
        if (!testLayer_) {
            return answer();
        }
        CallRecord record = testLayer_->start(args);
        const IOReturn result = answer();
        testLayer_->finish(std::move(record), args, result);
        return result;
    }

    // What a test's handle asks; each takes the lock, and the test layer's ones change
    // nothing on a device without one.
    std::vector<Violation> violations() const;
    void clearViolations();
    bool isUnplugged() const;
    std::vector<CallRecord> calls() const;
    std::vector<CallRecord> callsOf(uint32_t selector) const;
    void clearCalls();
    void scriptReply(uint32_t selector, ScriptedReply reply);
    void clearScripts();
    void failOpen(IOReturn status, FaultUses uses);
    void failSelector(uint32_t selector, IOReturn status, FaultUses uses);
    void clearFaults();

    mutable std::mutex m_;
    bool unplugged_ = false;
    std::vector<Violation> violations_;

protected:
    // Runs `change` on the test layer under the lock; nothing without one.
    template <class Change>
    void changeTestLayer(Change change) {
        std::lock_guard lk(m_);
        if (testLayer_) {
            change(*testLayer_);
        }
    }

    const std::unique_ptr<TestLayer> testLayer_;  // null on configured devices

private:
    const std::string violationLog_;
};

// A device with, when tests publish it, its test layer (Test: TestLayer or one that adds to
// it).
template <class Test>
class Device : public DeviceState {
public:
    explicit Device(bool forTests, std::string violationLog = {})
        : DeviceState(std::move(violationLog), forTests ? std::make_unique<Test>() : nullptr),
          test_(static_cast<Test*>(testLayer_.get())) {}

    // Runs `change` on the test layer under the lock.
    template <class Change>
    void withTest(Change change) {
        changeTestLayer([&](TestLayer& t) { change(static_cast<Test&>(t)); });
    }

    Test* const test_;  // the test layer as the device's own kind; null on configured devices
};

}  // namespace qmh::simcore
