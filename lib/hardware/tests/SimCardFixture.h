// A test with its own virtual cards (the program is run with no configured devices).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CardTestSupport.h"
#include "hardware/PellorinInstance.h"
#include "pellorin-sim/PellorinSim.h"

using S = CardSelector;

class SimCardTest : public testing::Test {
protected:
    // The cards a test publishes must be the only ones: a test program sets up no
    // configured device.
    static void SetUpTestSuite() { ASSERT_TRUE(PellorinSim::ConfiguredCards().empty()); }

    std::vector<std::shared_ptr<PellorinSim::SimCard>> cards;
    Leftovers baseline{};

    PellorinSim::SimCard& Publish(int32_t number, uint32_t deviceId = 1) {
        PellorinSim::CardConfig config;
        config.instanceNumber = number;
        config.deviceId = deviceId;
        return Publish(config);
    }
    PellorinSim::SimCard& Publish(const PellorinSim::CardConfig& config) {
        cards.push_back(PellorinSim::PublishCard(config));
        return *cards.back();
    }
    // Everything from here on must be given back by the end of the test.
    void TakeBaseline() { baseline = Leftovers::Now(); }
    void ExpectNothingLeft() { EXPECT_EQ(Leftovers::Now(), baseline); }

    void TearDown() override {
        for (const auto& card : cards) {
            for (const PellorinSim::Violation& v : card->Violations()) {
                ADD_FAILURE() << "selector " << v.selector << ": " << v.what;
            }
        }
        for (auto& card : cards) {
            card->Unplug();
        }
        cards.clear();
    }
};

// The device id (method 0, second value) of the card behind an instance.
inline uint32_t DeviceIdOf(PellorinInstanceRec* instance) {
    uint64_t values[2] = {};
    if (!instance || instance->proxy->readScalar(SelectorValue(S::GetDeviceInfo), values, 2) !=
                         kIOReturnSuccess) {
        return 0;
    }
    return uint32_t(values[1]);
}
