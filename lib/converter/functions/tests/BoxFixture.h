// A virtual box published for one test and opened as the box watch opens one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "converter/VantrelwoodDriver.h"
#include "iokit/IOKitLib.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::vantrelwood::test {

struct OpenBox {
    std::shared_ptr<VantrelwoodSim::SimBox> sim;
    VantrelwoodInstanceRec* box = nullptr;

    explicit OpenBox(const VantrelwoodSim::BoxConfig& config) {
        sim = VantrelwoodSim::PublishBox(config);
        io_iterator_t it = 0;
        IOServiceGetMatchingServices(kIOMasterPortDefault,
                                     IOServiceMatching(converter::kBoxServiceClass), &it);
        box = static_cast<VantrelwoodInstanceRec*>(std::calloc(1, sizeof *box));
        box->service = IOIteratorNext(it);
        IOObjectRelease(it);
        VantrelwoodNotificationRec watch{};
        EXPECT_TRUE(Vantrelwood_ConnectToDriverInstance(&watch, box));
    }
    ~OpenBox() { Vantrelwood_ReleaseInstanceHandle(box); }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;
};

inline VantrelwoodSim::BoxConfig boxOf(VantrelwoodModelID model, bool fpgaRunning = true) {
    VantrelwoodSim::BoxConfig config;
    config.model = model;
    config.fpgaRunning = fpgaRunning;
    config.firmwareSupported = fpgaRunning;
    return config;
}

}  // namespace qmh::vantrelwood::test
