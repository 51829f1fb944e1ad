// What distinguishes the models: their ports and outputs, their firmware and their factory
// words.
#pragma once

#include <cstdint>

#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::vantrelwoodsim {

// Device numbers of the audio ports: outputs balanced, RCA, AES; inputs balanced, AES.
inline constexpr uint32_t kBalancedOutFirst = 32;
inline constexpr uint32_t kRcaOutFirst = 34;
inline constexpr uint32_t kAesOutFirst = 35;
inline constexpr uint32_t kBalancedInFirst = 0;
inline constexpr uint32_t kAesInFirst = 2;
// Output ids of the video sources and the embedder channels of the eight SDI pairs.
inline constexpr uint32_t kAnalogOutputId = 2;
inline constexpr uint32_t kDVIOutputId = 24;
inline constexpr uint32_t kEmbedderFirst = 48;
inline constexpr uint32_t kEmbedderCount = 8;

struct ModelFacts {
    PortCounts ports;             // every port the model's numbering maps
    uint32_t sdiOutputs;          // SDI outputs 0 .. n-1
    bool dvi;                     // DVI output 24
    uint32_t labelSize;           // bytes
    bool signalStreamFirmware;    // firmware is a played program, else a raw image
    bool startsAfterProgramming;  // the FPGA runs after fpgastart polls, else at power-up
    uint64_t outputColourspace;   // factory word: what the model's routing reads as valid
    uint64_t embedderSilence;     // factory embedder source
};

const ModelFacts& factsOf(VantrelwoodModelID model);

}  // namespace qmh::vantrelwoodsim
