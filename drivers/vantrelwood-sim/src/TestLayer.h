// What only a box a test publishes has: the shared test layer (call log, scripted replies, the
// fault of opens), selector faults that come after some good calls, and an unplug after calls.
#pragma once

#include <map>

#include "BoxPart.h"
#include "sim-core/TestLayer.h"

namespace VantrelwoodSim {

class TestLayer : public qmh::simcore::TestLayer {
public:
    struct SelectorFault {
        IOReturn status = 0;
        int goodCallsLeft = 0;
    };

    // Answers the call with its injected fault or scripted reply; false when it has neither.
    bool scripted(Ctx& c, IOReturn* result);

    std::map<BoxSelector, SelectorFault> faults;
    int unplugAfter = 0;  // 0: never
};

}  // namespace VantrelwoodSim
