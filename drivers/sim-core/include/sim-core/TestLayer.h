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

// An injected fault: the next `times` uses fail with `status` (0 times: until cleared).
struct Fault {
    IOReturn status = 0;
    int times = 0;
    // The status this use fails with (0: none); a fault whose times are spent clears itself.
    IOReturn take();
};

class TestLayer {
public:
    // The call as it comes in; finish completes the record with what the device answered.
    CallRecord start(const MethodArgs& args) const;
    void finish(CallRecord record, const MethodArgs& args, IOReturn result);
    // Answers the call with its scripted reply; false when the method has none.
    bool scripted(Call& c, IOReturn* result);

    std::vector<CallRecord> calls;              // the oldest half goes when it is full
    std::map<uint32_t, ScriptedReply> scripts;  // by selector
    Fault openFault;
};

}  // namespace qmh::simcore
