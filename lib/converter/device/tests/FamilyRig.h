// A Halvern-family device on a virtual box of the model, and a sleep seam that counts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceRig.h"
#include "converter/PlatformAbstraction.h"

namespace qmh::converter::test {

// Lets tests start from a profile in use.
template <class Device>
struct Exposed : Device {
    using Device::Device;
    void pretendProfile(std::string name) { this->mCurrentProfile = std::move(name); }
};

template <class Device>
struct ModelRig : DeviceRig {
    std::unique_ptr<Exposed<Device>> dev;
    explicit ModelRig(qmh::vantrelwoodsim::BoxConfig config) : DeviceRig(config) {
        dev = std::make_unique<Exposed<Device>>(box, &profiles, &owner);
    }
    ~ModelRig() { dev.reset(); }
    uint64_t word(BoxSelector setter, uint32_t id = 0) const {
        const std::vector<uint64_t> w = sim->word(setter, id);
        return w.empty() ? ~uint64_t(0) : w[0];
    }
    // Both SDI outputs on `source` and the output colour space word.
    void expectSdiOutWords(uint64_t source, uint64_t colourspace) const {
        EXPECT_EQ(word(BoxSelector::SetSDIVideoSource, 0), source);
        EXPECT_EQ(word(BoxSelector::SetSDIVideoSource, 1), source);
        EXPECT_EQ(word(BoxSelector::SetOutputColourspaceSettings), colourspace);
    }
};

inline qmh::vantrelwoodsim::BoxConfig modelBox(VantrelwoodModelID model) {
    qmh::vantrelwoodsim::BoxConfig config;
    config.model = model;
    return config;
}

// Records the delays asked for instead of sleeping, while it lives.
struct RecordedSleeps {
    static inline std::vector<uint64_t> sleeps_;
    SleepFunction previous;
    RecordedSleeps() {
        sleeps_.clear();
        previous = setSleepFunction([](uint64_t ms) { sleeps_.push_back(ms); });
    }
    ~RecordedSleeps() { setSleepFunction(previous); }
};

inline _VantrelwoodPort analogOutPort(uint32_t value = 0) {
    return {kPortType_AnalogVideo, kPortDirection_Out, 0, value};
}
inline _VantrelwoodPort sdiOutPort(uint32_t value = 0) {
    return {kPortType_SdiVideo, kPortDirection_Out, 0, value};
}
inline _VantrelwoodPort dviOutPort(uint32_t value = 0) {
    return {kPortType_DviVideo, kPortDirection_Out, 0, value};
}

}  // namespace qmh::converter::test
