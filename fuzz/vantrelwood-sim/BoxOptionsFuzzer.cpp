// Any text as the options of one virtual box: a result or an error, never a fault; an
// accepted configuration stays within the box's limits and makes a box.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "iokit/Testing.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qmh::vantrelwoodsim::ParseResult r = qmh::vantrelwoodsim::parseBoxOptions(text);
    if (r.error.empty()) {
        const qmh::vantrelwoodsim::PortCounts& p = r.box.ports;
        if (r.box.model > 15 || r.box.label.find_first_of(":,") != std::string::npos ||
            std::max({p.analogIn, p.analogOut, p.rcaOut, p.aesIn, p.aesOut}) >
                qmh::vantrelwoodsim::kMostPortsOfAType) {
            std::abort();
        }
        // The box is made without its files: the fuzzer writes nowhere.
        qmh::vantrelwoodsim::BoxConfig config = r.box;
        config.firmwareDump.clear();
        config.firmwareExpect.clear();
        config.stateFile.clear();
        config.controlPipe.clear();
        qmh::iokit::testing::ScopedRegistry registry;
        const auto box = qmh::vantrelwoodsim::publishBox(config);
        if (box->label().size() != qmh::vantrelwoodsim::labelSize(r.box.model)) {
            std::abort();
        }
    }
    return 0;
}
