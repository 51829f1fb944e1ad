// What only a box a test publishes has: the shared test layer (call log, scripted replies,
// injected faults) and an unplug after calls.
#pragma once

#include "sim-core/TestLayer.h"

namespace qmh::vantrelwoodsim {

class TestLayer : public qmh::simcore::TestLayer {
public:
    void clearFaults() override {
        qmh::simcore::TestLayer::clearFaults();
        unplugAfter = 0;
    }

    int unplugAfter = 0;  // 0: never
};

}  // namespace qmh::vantrelwoodsim
