// What only a card a test publishes has: the shared test layer (call log, scripted replies,
// injected faults), faults of its memory maps and a call held at its start.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "sim-core/TestLayer.h"

namespace qmh::pellorinsim {

class TestLayer : public qmh::simcore::TestLayer {
public:
    void clearFaults() override {
        qmh::simcore::TestLayer::clearFaults();
        mapFaults.clear();
    }

    // A call held at its start until the test lets it go, then answered with `status`
    // (0: as the card answers it).
    struct Hold {
        std::optional<uint32_t> selector;  // the next call of it is held; empty: none
        IOReturn status = 0;
        bool holding = false;  // a call waits now
        bool released = false;
    };

    Hold hold;
    std::map<uint32_t, qmh::simcore::Fault> mapFaults;  // by memory type
};

}  // namespace qmh::pellorinsim
