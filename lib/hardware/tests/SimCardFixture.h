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
    static void SetUpTestSuite() { ASSERT_TRUE(qmh::pellorinsim::configuredCards().empty()); }

    std::vector<std::shared_ptr<qmh::pellorinsim::SimCard>> cards_;
    Leftovers baseline_{};

    qmh::pellorinsim::SimCard& publish(int32_t number, uint32_t deviceId = 1) {
        qmh::pellorinsim::CardConfig config;
        config.instanceNumber = number;
        config.deviceId = deviceId;
        return publish(config);
    }
    qmh::pellorinsim::SimCard& publish(const qmh::pellorinsim::CardConfig& config) {
        cards_.push_back(qmh::pellorinsim::publishCard(config));
        return *cards_.back();
    }
    // Everything from here on must be given back by the end of the test.
    void takeBaseline() { baseline_ = Leftovers::now(); }
    void expectNothingLeft() { EXPECT_EQ(Leftovers::now(), baseline_); }

    void TearDown() override {
        for (const auto& card : cards_) {
            for (const qmh::pellorinsim::Violation& v : card->violations()) {
                ADD_FAILURE() << "selector " << v.selector << ": " << v.what;
            }
        }
        for (auto& card : cards_) {
            card->unplug();
        }
        cards_.clear();
    }
};

// The device id (method 0, second value) of the card behind an instance.
inline uint32_t deviceIdOf(PellorinInstanceRec* instance) {
    uint64_t values[2] = {};
    if (!instance || instance->proxy->readScalar(selectorValue(S::GetDeviceInfo), values, 2) !=
                         kIOReturnSuccess) {
        return 0;
    }
    return uint32_t(values[1]);
}
