// A test's own box and a raw connection to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "iokit/IOKitLib.h"
#include "iokit/Testing.h"
#include "sim-core/Testing.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::vantrelwoodsim::test {

struct RawBox : qmh::simcore::testing::RawCalls<BoxSelector> {
    qmh::iokit::testing::ScopedRegistry registry;
    std::shared_ptr<SimBox> box;

    explicit RawBox(const BoxConfig& config = {}) {
        box = publishBox(config);
        connect = openBox();
    }
    // A connection to the first box in the registry; 0 when there is none.
    static io_connect_t openBox() {
        return qmh::simcore::testing::openFirst(qmh::converter::kBoxServiceClass,
                                                qmh::converter::kBoxUserClientType);
    }
    // Takes a new connection, leaving the old one to the caller.
    static void reopen(RawBox& raw) { raw.connect = openBox(); }
    ~RawBox() {
        if (connect != 0) {
            IOServiceClose(connect);
        }
    }
    RawBox(const RawBox&) = delete;
    RawBox& operator=(const RawBox&) = delete;
};

}  // namespace qmh::vantrelwoodsim::test
