// A virtual box published for one test and opened as the box watch opens one.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "BoxRecord.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::converter::testing {

struct OpenBox {
    explicit OpenBox(const qmh::vantrelwoodsim::BoxConfig& config)
        : sim(qmh::vantrelwoodsim::publishBox(config)), record(findBox()), box(record.get()) {
        EXPECT_TRUE(connectAsWatch(box));
    }

    std::shared_ptr<qmh::vantrelwoodsim::SimBox> sim;
    BoxRecord record;
    VantrelwoodInstanceRec* box;  // the record, as the driver functions take it
};

inline qmh::vantrelwoodsim::BoxConfig boxOf(VantrelwoodModelID model, bool fpgaRunning = true) {
    qmh::vantrelwoodsim::BoxConfig config;
    config.model = model;
    config.fpgaRunning = fpgaRunning;
    config.firmwareSupported = fpgaRunning;
    return config;
}

}  // namespace qmh::converter::testing
