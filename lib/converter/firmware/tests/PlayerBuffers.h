// The XSVF player pointed at a program and a signal buffer, both from their start, as the
// application points it before a play; pointed at neither again when the play is over.
// (No parameter is called signals: the header is included beside Qt's.)
#pragma once

#include <cstdint>
#include <vector>

#include "converter/XsvfPorts.h"

namespace qmh::converter::testing {

class PlayerBuffers {
public:
    PlayerBuffers(std::vector<uint8_t>& program, std::vector<uint8_t>& signalBuffer) {
        gXSVFDataBuffer = program.data();
        gXSVFDataLength = static_cast<uint32_t>(program.size());
        gXSVFDataOffset = 0;
        gSignalsBuffer = signalBuffer.data();
        gSignalsBufferLength = static_cast<uint32_t>(signalBuffer.size());
        gSignalsBufferOffset = 0;
    }
    ~PlayerBuffers() {
        gXSVFDataBuffer = nullptr;
        gSignalsBuffer = nullptr;
    }
    PlayerBuffers(const PlayerBuffers&) = delete;
    PlayerBuffers& operator=(const PlayerBuffers&) = delete;
};

}  // namespace qmh::converter::testing
