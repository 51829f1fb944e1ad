/*
 * Decodes a stream of JTAG clocks, two to a byte, into a text trace or just into counts.
 * beginSession clears everything, segment may then be called any number of times, and endSession
 * closes what is still pending and gives the trace. In trace mode clock() follows the TAP state
 * through each nibble and gathers scans, runs and resets as events. In count-only mode no state is
 * followed, and only pulses, violations and segment sizes are filled in.
 */
#include "vantrelwood-sim/JtagRecorder.h"

#include <array>
#include <cstring>

namespace qmh::vantrelwoodsim {

namespace {

using S = TapState;

// The IEEE 1149.1 state diagram: [state][TMS].
constexpr S kNext[16][2] = {
    {S::kIdle, S::kReset},       {S::kIdle, S::kDRSelect},    {S::kDRCapture, S::kIRSelect},
    {S::kDRShift, S::kDRExit1},  {S::kDRShift, S::kDRExit1},  {S::kDRPause, S::kDRUpdate},
    {S::kDRPause, S::kDRExit2},  {S::kDRShift, S::kDRUpdate}, {S::kIdle, S::kDRSelect},
    {S::kIRCapture, S::kReset},  {S::kIRShift, S::kIRExit1},  {S::kIRShift, S::kIRExit1},
    {S::kIRPause, S::kIRUpdate}, {S::kIRPause, S::kIRExit2},  {S::kIRShift, S::kIRUpdate},
    {S::kIdle, S::kDRSelect},
};

// Indexed by the value of TapState, as are the rows of kNext, so all three must keep the same
// order.
constexpr const char* kNames[16] = {
    "RESET",    "IDLE",     "DRSELECT",  "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT",   "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

constexpr bool validNibble(uint8_t nibble) {
    // Bit 0 must be set and bit 2 clear, while bits 1 and 3 are free data: 0x1, 0x3, 0x9 and 0xb
    // are the valid nibbles.
    return (nibble & 0x1) != 0 && (nibble & 0x4) == 0;
}

// Per byte: how many of its two nibbles are valid clocks.
constexpr std::array<uint8_t, 256> kValidPerByte = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        // For example 0x19 gives 2, 0x10 gives 1 and 0x00 gives 0.
        table[b] = static_cast<uint8_t>(validNibble(static_cast<uint8_t>(b >> 4)) +
                                        validNibble(static_cast<uint8_t>(b & 0xF)));
    }
    return table;
}();

}  // namespace

const char* tapStateName(TapState state) {
    return kNames[static_cast<int>(state)];
}

// FirmwareArea compares this text with the expected file byte for byte, so a change of wording or
// spacing makes existing expected files fail.
std::string JtagTrace::text() const {
    std::string text;
    for (const auto& event : events) {
        text += event;
        text += '\n';
    }
    text += "END ";
    text += tapStateName(finalState);
    text += "\nPULSES " + std::to_string(pulses) + "\nSEGMENTS";
    for (uint32_t size : segments) {
        text += ' ' + std::to_string(size);
    }
    text += '\n';
    if (violations > 0) {
        text += "VIOLATIONS " + std::to_string(violations) + " FIRST " +
                std::to_string(firstViolation) + '\n';
    }
    return text;
}

JtagRecorder::JtagRecorder(Mode mode) : mode_(mode) {}

void JtagRecorder::beginSession() {
    trace_ = JtagTrace{};
    nibbles_ = 0;
    state_ = TapState::kReset;
    // Left false although the state is already reset, so that a first clock that stays in reset
    // still yields a RESET event.
    inReset_ = false;
    runClocks_ = 0;
    scanOpen_ = false;
    scanBits_.clear();
}

void JtagRecorder::segment(const uint8_t* bytes, size_t length) {
    trace_.segments.push_back(static_cast<uint32_t>(length));
    if (mode_ == Mode::kCountOnly) {
        const auto countByte = [&](size_t i) {
            const uint8_t valid = kValidPerByte[bytes[i]];
            trace_.pulses += valid;
            if (valid != 2) {
                // nibbles_ counts those of earlier segments, and each byte holds two, so this is
                // the index of the high nibble within the whole session.
                const uint64_t nibble = nibbles_ + 2 * i;
                if (trace_.violations == 0) {
                    // The high nibble comes first. If byte 3 of a session is the first bad one and
                    // is 0x10, its high nibble 6 is valid and the violation is at 7.
                    trace_.firstViolation = validNibble(bytes[i] >> 4) ? nibble + 1 : nibble;
                }
                trace_.violations += 2 - valid;
            }
        };
        size_t i = 0;
        // Eight bytes at once when every nibble has TCK and not bit 2.
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            // The masks are the same for every byte, so the byte order of the machine does not
            // matter. A word that fails is counted byte by byte to find the exact place of the
            // violation.
            if ((word & 0x1111111111111111ull) == 0x1111111111111111ull &&
                (word & 0x4444444444444444ull) == 0) {
                trace_.pulses += 16;
            } else {
                for (size_t j = i; j < i + 8; ++j) {
                    countByte(j);
                }
            }
        }
        for (; i < length; ++i) {
            countByte(i);
        }
        // Moved on only after the loops, because countByte adds its own offset to the old value.
        nibbles_ += 2 * uint64_t{length};
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        // The high nibble is the earlier clock. The state is kept between segments, so a scan may
        // run across their border.
        clock(static_cast<uint8_t>(bytes[i] >> 4));
        clock(static_cast<uint8_t>(bytes[i] & 0xF));
    }
}

void JtagRecorder::clock(uint8_t nibble) {
    // Invalid nibbles take an index too, but they give no pulse and do not move the state.
    const uint64_t index = nibbles_++;
    if (!validNibble(nibble)) {
        if (trace_.violations++ == 0) {
            trace_.firstViolation = index;
        }
        return;
    }
    ++trace_.pulses;
    const int tms = (nibble >> 3) & 1;
    const uint8_t tdi = (nibble >> 1) & 1;

    // Looks at the state before the clock: the bit on the clock that leaves the shift state
    // belongs to the scan, while the one on the clock that enters it does not.
    if (state_ == S::kDRShift || state_ == S::kIRShift) {
        scanBits_.push_back(tdi);
    }
    // Only clocks that stay in idle or pause count as a run. From reset, six clocks with TMS low
    // followed by one with TMS high give "RUNTEST 5", as the first only enters idle.
    const bool holding =
        tms == 0 && (state_ == S::kIdle || state_ == S::kDRPause || state_ == S::kIRPause);
    if (holding) {
        runState_ = state_;
        ++runClocks_;
    } else {
        endRun();
    }

    const S next = kNext[static_cast<int>(state_)][tms];
    // A scan starts at capture and ends at update. Going from pause back to shift passes neither,
    // so its bits stay one scan, and the pause is listed before it.
    if (next == S::kDRCapture || next == S::kIRCapture) {
        scanOpen_ = true;
        scanIsIR_ = next == S::kIRCapture;
        scanBits_.clear();
    } else if (next == S::kDRUpdate || next == S::kIRUpdate) {
        trace_.events.push_back(scanText());
        scanOpen_ = false;
    }
    if (next == S::kReset) {
        // A stay in reset gives one event, however many clocks it lasts.
        if (!inReset_) {
            trace_.events.emplace_back("RESET");
        }
        inReset_ = true;
    } else {
        inReset_ = false;
    }
    state_ = next;
}

void JtagRecorder::endRun() {
    if (runClocks_ == 0) {
        return;
    }
    const char* name = runState_ == S::kIdle      ? "RUNTEST"
                       : runState_ == S::kDRPause ? "PAUSEDR"
                                                  : "PAUSEIR";
    trace_.events.push_back(std::string(name) + ' ' + std::to_string(runClocks_));
    runClocks_ = 0;
}

// The first bit shifted is the lowest of the number. The data bits 1, 0, 1, 1, 0 give "SDR 5
// 0x0d": the first four form d, and the fifth is padded with zeros to a second digit.
std::string JtagRecorder::scanText() const {
    std::string text = scanIsIR_ ? "SIR " : "SDR ";
    const size_t bits = scanBits_.size();
    text += std::to_string(bits);
    // A scan that goes from capture to update without shifting has a length but no number.
    if (bits == 0) {
        return text;
    }
    text += " 0x";
    static constexpr char kHex[] = "0123456789abcdef";
    const size_t digits = (bits + 3) / 4;
    for (size_t d = digits; d-- > 0;) {
        int digit = 0;
        for (int b = 3; b >= 0; --b) {
            const size_t at = 4 * d + static_cast<size_t>(b);
            digit = digit << 1 | (at < bits ? scanBits_[at] : 0);
        }
        text += kHex[digit];
    }
    return text;
}

// The trace stays readable until the next beginSession, which FirmwareArea relies on when it looks
// at the violations afterwards.
const JtagTrace& JtagRecorder::endSession() {
    if (mode_ == Mode::kTrace) {
        endRun();
        // A scan cut off before update is still listed, marked as open, so it cannot match a
        // completed one.
        if (scanOpen_) {
            trace_.events.push_back(scanText() + " open");
            scanOpen_ = false;
        }
        trace_.finalState = state_;
    }
    return trace_;
}

}  // namespace qmh::vantrelwoodsim
