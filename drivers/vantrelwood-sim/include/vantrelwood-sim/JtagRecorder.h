// The virtual box's view of a firmware session: the USB signal stream decoded nibble by nibble
// (bit 0 TCK, bit 1 TDI, bit 2 zero, bit 3 TMS; the earlier state in the high nibble) and
// replayed into a JTAG TAP, giving what a real box would have clocked into its FPGA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmh::vantrelwoodsim {

enum class TapState : uint8_t {
    kReset,
    kIdle,
    kDRSelect,
    kDRCapture,
    kDRShift,
    kDRExit1,
    kDRPause,
    kDRExit2,
    kDRUpdate,
    kIRSelect,
    kIRCapture,
    kIRShift,
    kIRExit1,
    kIRPause,
    kIRExit2,
    kIRUpdate,
};

// "RESET", "IDLE", "DRSHIFT", ...
const char* tapStateName(TapState state);

// One session as the box replayed it. Events, in order:
//   "RESET"                 the TAP came to Test-Logic-Reset
//   "SIR 6 0x09"            an instruction scan from Capture to Update: bits, then the TDI
//   "SDR 32 0x0a0b0c0d"     value (first bit lowest), Pause included; "SDR 0" for no bits
//   "RUNTEST 250"           clocks held in Run-Test/Idle
//   "PAUSEDR 4", "PAUSEIR 4" clocks held in a Pause state
// A scan still open when the session ends is listed last with " open".
struct JtagTrace {
    std::vector<std::string> events;
    TapState finalState = TapState::kReset;
    uint64_t pulses = 0;
    std::vector<uint32_t> segments;  // sizes, in order
    uint64_t violations = 0;         // nibbles without TCK or with bit 2: not clocked
    uint64_t firstViolation = 0;     // index of the first such nibble in the session

    // The events one a line, then "END <state>", "PULSES <n>", "SEGMENTS <sizes>" and, when
    // there were any, "VIOLATIONS <n> FIRST <index>".
    std::string text() const;
};

class JtagRecorder {
public:
    enum class Mode {
        kTrace,      // the whole trace
        kCountOnly,  // pulses, violations and segments only: as fast as the stream can go
    };

    explicit JtagRecorder(Mode mode = Mode::kTrace);

    // A new session: the TAP in Test-Logic-Reset, an empty trace.
    void beginSession();
    void segment(const uint8_t* bytes, size_t length);
    // Closes the session's open runs and scan; the trace stays readable until the next
    // beginSession.
    const JtagTrace& endSession();

    const JtagTrace& trace() const { return trace_; }

private:
    void clock(uint8_t nibble);
    void endRun();
    std::string scanText() const;

    Mode mode_;
    JtagTrace trace_;
    uint64_t nibbles_ = 0;
    TapState state_ = TapState::kReset;
    bool inReset_ = false;
    TapState runState_ = TapState::kReset;  // the state of the held run below
    uint64_t runClocks_ = 0;
    bool scanOpen_ = false;
    bool scanIsIR_ = false;
    std::vector<uint8_t> scanBits_;  // first bit first
};

}  // namespace qmh::vantrelwoodsim
