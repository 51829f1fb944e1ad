// Plays a program the way the application does, into a capturing segment writer and the
// virtual box's JTAG recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantrelwood-sim/JtagRecorder.h"

namespace qmh::converter::test {

struct PlayOptions {
    uint32_t bufferLength = 262144;
    int failSegment = -1;  // index of the segment write that fails, -1 none
    bool withBox = true;
};

struct PlayResult {
    int error = 0;                   // the player's error code
    int flag = 0;                    // gXsvfDownloadError after the flush
    std::vector<uint32_t> segments;  // sizes of the writes during the play
    uint32_t leftForFlush = 0;       // complete bytes the application flushes
    int highNibblePhase = 1;         // outputtingHighNibble after the play
    uint32_t programRead = 0;        // read position at the end
    std::vector<uint8_t> stream;     // every byte the box received, flush included
    qmh::vantrelwoodsim::JtagTrace trace;
};

PlayResult play(const std::vector<uint8_t>& program, const PlayOptions& options = {});

// The trace's events with the final state: "RESET\nSIR 6 0x09\nEND IDLE\n".
std::string eventsAndEnd(const qmh::vantrelwoodsim::JtagTrace& trace);

}  // namespace qmh::converter::test
