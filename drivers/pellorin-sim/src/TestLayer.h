// What only a card a test publishes has: the call log, scripted replies and injected faults.
// A configured card (the ones programs use) has none, so its calls take no log allocations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "CardPart.h"

namespace qmh::pellorinsim {

class TestLayer {
public:
    struct Fault {
        IOReturn status = 0;
        int times = 0;  // 0: until cleared
    };

    // The call as it comes in; Finish completes the record with what the card answered.
    CallRecord start(const MethodArgs& args) const;
    void finish(CallRecord record, const MethodArgs& args, IOReturn result);
    // Answers the call with its scripted reply; false when the method has none.
    bool scripted(Ctx& c, IOReturn* result);
    // The status of an injected fault of the next open or map; 0 when none.
    IOReturn takeOpenFault();
    IOReturn takeMapFault(uint32_t memoryType);

    // A call held at its start until the test lets it go, then answered with `status`
    // (0: as the card answers it).
    struct Hold {
        std::optional<uint32_t> selector;  // the next call of it is held; empty: none
        IOReturn status = 0;
        bool holding = false;  // a call waits now
        bool released = false;
    };

    std::vector<CallRecord> calls;
    std::map<CardSelector, ScriptedReply> scripts;
    Hold hold;
    Fault openFault;
    std::map<uint32_t, Fault> mapFaults;
};

}  // namespace qmh::pellorinsim
