/*
 * Keeps a device's contract violations and passes a test's log, script and fault requests to its
 * test layer. Readers lock m_ and return copies, so a result doesn't change as further calls
 * arrive. A device without a test layer reports an empty log.
 */
#include "sim-core/Device.h"

#include <algorithm>
#include <cstdio>

namespace qmh::simcore {

// Takes no lock, while violations() does, so the caller holds m_ when other threads may use the
// device.
void DeviceState::addViolation(uint32_t selector, std::string what) {
    if (!violationLog_.empty()) {
        if (FILE* f = std::fopen(violationLog_.c_str(), "ae")) {
            std::fprintf(f, "%u %s\n", selector, what.c_str());
            std::fclose(f);
        }
    }
    // Last, because it moves the text the file line needs. A log file that cannot be opened still
    // leaves the violation here.
    violations_.push_back({selector, std::move(what)});
}

std::vector<Violation> DeviceState::violations() const {
    std::lock_guard lk(m_);
    return violations_;
}

void DeviceState::clearViolations() {
    std::lock_guard lk(m_);
    violations_.clear();
}

bool DeviceState::isUnplugged() const {
    std::lock_guard lk(m_);
    return unplugged_;
}

std::vector<CallRecord> DeviceState::calls() const {
    std::lock_guard lk(m_);
    return testLayer_ ? testLayer_->calls : std::vector<CallRecord>{};
}

std::vector<CallRecord> DeviceState::callsOf(uint32_t selector) const {
    std::vector<CallRecord> all = calls();
    std::erase_if(all, [&](const CallRecord& c) { return c.selector != selector; });
    return all;
}

void DeviceState::clearCalls() {
    changeTestLayer([](TestLayer& t) { t.calls.clear(); });
}

void DeviceState::scriptReply(uint32_t selector, ScriptedReply reply) {
    changeTestLayer([&](TestLayer& t) { t.scripts[selector] = std::move(reply); });
}

void DeviceState::clearScripts() {
    changeTestLayer([](TestLayer& t) { t.scripts.clear(); });
}

void DeviceState::failOpen(IOReturn status, FaultUses uses) {
    // Replaces any earlier open fault, so its use counts start afresh.
    changeTestLayer([&](TestLayer& t) { t.openFault = {status, uses}; });
}

void DeviceState::failSelector(uint32_t selector, IOReturn status, FaultUses uses) {
    changeTestLayer([&](TestLayer& t) { t.selectorFaults[selector] = {status, uses}; });
}

void DeviceState::clearFaults() {
    changeTestLayer([](TestLayer& t) { t.clearFaults(); });
}

}  // namespace qmh::simcore
