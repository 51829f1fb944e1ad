// What only a box a test publishes has: the call log, scripted replies and injected faults.
#pragma once

#include <map>
#include <vector>

#include "BoxPart.h"

namespace VantrelwoodSim {

class TestLayer {
public:
    struct SelectorFault {
        IOReturn status = 0;
        int goodCallsLeft = 0;
    };

    CallRecord start(const MethodArgs& args) const;
    void finish(CallRecord record, const MethodArgs& args, IOReturn result);
    // Answers the call with its scripted reply or injected fault; false when it has neither.
    bool scripted(Ctx& c, IOReturn* result);
    // The status of an injected fault of the next open; 0 when none.
    IOReturn takeOpenFault();

    std::vector<CallRecord> calls;
    std::map<BoxSelector, ScriptedReply> scripts;
    std::map<BoxSelector, SelectorFault> faults;
    IOReturn openFault = 0;
    int openFaultTimes = 0;
    int unplugAfter = 0;  // 0: never
};

}  // namespace VantrelwoodSim
