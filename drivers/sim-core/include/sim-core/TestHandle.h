// What a test's handle of a published simulated device offers on every device: the call log,
// the calls that broke the contract, scripted replies and injected faults. A driver's handle
// adds what is its own. Only devices tests publish keep a log and take scripts and faults.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "sim-core/CallLog.h"
#include "sim-core/Device.h"
#include "sim-core/TestLayer.h"

namespace qmh::simcore {

// Selector: the device's method enumeration.
template <class Selector>
class TestHandle {
public:
    std::vector<CallRecord> calls() const { return device_->calls(); }
    std::vector<CallRecord> callsOf(Selector selector) const {
        return device_->callsOf(selectorValue(selector));
    }
    void clearCalls() { device_->clearCalls(); }
    std::vector<Violation> violations() const { return device_->violations(); }
    void clearViolations() { device_->clearViolations(); }

    // Calls of the selector get this reply in place of the device's own (its times).
    void scriptReply(Selector selector, ScriptedReply reply) {
        device_->scriptReply(selectorValue(selector), std::move(reply));
    }
    void clearScripts() { device_->clearScripts(); }

    // Opens, or calls of the selector, fail with the status as `uses` says: after `after`
    // that go through, the next `times` (0: every one until cleared). An injected fault
    // answers before a scripted reply.
    void failOpen(IOReturn status, FaultUses uses = {}) { device_->failOpen(status, uses); }
    void failSelector(Selector selector, IOReturn status, FaultUses uses = {}) {
        device_->failSelector(selectorValue(selector), status, uses);
    }
    // Ends every injected fault, the device's own kinds included; scripted replies stay.
    void clearFaults() { device_->clearFaults(); }

    bool isUnplugged() const { return device_->isUnplugged(); }

protected:
    explicit TestHandle(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}
    ~TestHandle() = default;

private:
    std::shared_ptr<DeviceState> device_;
};

}  // namespace qmh::simcore
