// What only a device a test publishes has: the call log, scripted replies and injected
// faults. A configured device (the ones programs use) has none, so its calls take no log
// allocations.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim-core/Call.h"
#include "sim-core/CallLog.h"

namespace qmh::simcore {

// Which uses an injected fault fails: the first `after` go through as usual, then the next
// `times` fail (0 times: every one until the fault is cleared).
struct FaultUses {
    int after = 0;
    int times = 0;
};

// An injected fault of opens, of maps of a memory type or of calls of a method.
struct Fault {
    IOReturn status = 0;
    FaultUses uses;
    // The status this use fails with (0: none); a fault whose times are spent clears itself.
    IOReturn take();
};

// The status the fault under `key` fails this use with (0: none); a spent fault is removed.
IOReturn takeFault(std::map<uint32_t, Fault>& faults, uint32_t key);

class TestLayer {
public:
    virtual ~TestLayer() = default;

    // The call as it comes in; finish completes the record with what the device answered.
    CallRecord start(const MethodArgs& args) const;
    void finish(CallRecord record, const MethodArgs& args, IOReturn result);
    // Answers the call with its injected fault or its scripted reply; false when the method
    // has neither. Only calls that keep the contract get here, so only they count as uses.
    bool scripted(Call& c, IOReturn* result);
    // Ends every injected fault; a device's own layer also ends its own kinds.
    virtual void clearFaults();

    std::vector<CallRecord> calls;              // the oldest half goes when it is full
    std::map<uint32_t, ScriptedReply> scripts;  // by selector
    std::map<uint32_t, Fault> selectorFaults;   // by selector
    Fault openFault;
};

}  // namespace qmh::simcore
