#include <array>
#include <cstring>

#include "SignalStream.h"
#include "converter/CommonUsb.h"
#include "converter/XsvfPorts.h"

uint8_t* gXSVFDataBuffer = nullptr;
uint32_t gXSVFDataLength = 0;
uint32_t gXSVFDataOffset = 0;
uint8_t* gSignalsBuffer = nullptr;
uint32_t gSignalsBufferLength = 0;
uint32_t gSignalsBufferOffset = 0;
int outputtingHighNibble = 1;
int currentSignalState = 0;
int gXsvfDownloadError = 0;
VantrelwoodInstanceRec* gCommonUsbInstance = nullptr;
XsvfProgressCallback gFirmwareUpdateProgressCB = nullptr;

namespace {

qmh::converter::FirmwareSegmentWriter gSegmentWriter = &CommonUSB_WriteFirmwareSegment;
bool gStreamStopped = false;

// A lost segment or a missing box ends the play: nothing after it may reach the box, not even
// through the application's final flush.
void sendFullBuffer() {
    VantrelwoodInstanceRec* box = XsvfUsbInstance();
    const bool sent = box != nullptr && gSegmentWriter != nullptr &&
                      gSegmentWriter(box, gSignalsBuffer, gSignalsBufferLength);
    if (!sent) {
        gXsvfDownloadError = 1;
        gStreamStopped = true;
    }
    gSignalsBufferOffset = 0;
}

inline void recordState(int state) {
    if (gStreamStopped) {
        return;
    }
    if (outputtingHighNibble) {
        gSignalsBuffer[gSignalsBufferOffset] = static_cast<uint8_t>(state << 4);
        outputtingHighNibble = 0;
        return;
    }
    gSignalsBuffer[gSignalsBufferOffset] |= static_cast<uint8_t>(state);
    outputtingHighNibble = 1;
    if (++gSignalsBufferOffset == gSignalsBufferLength) {
        sendFullBuffer();
    }
}

// The eight states of a shifted byte as one big-endian nibble string, first state highest:
// [TMS][TDI byte].
constexpr auto kShiftStates = [] {
    std::array<std::array<uint32_t, 256>, 2> table{};
    for (int tms = 0; tms < 2; ++tms) {
        for (int tdi = 0; tdi < 256; ++tdi) {
            uint32_t states = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int state =
                    (tms ? kSignalTMS : 0) | ((tdi >> bit) & 1 ? kSignalTDI : 0) | kSignalTCK;
                states = states << 4 | static_cast<uint32_t>(state);
            }
            table[tms][tdi] = states;
        }
    }
    return table;
}();

}  // namespace

void setPort(short port, short value) {
    switch (port) {
        case kXsvfPortTMS:
            currentSignalState =
                value ? (currentSignalState | kSignalTMS) : (currentSignalState & ~kSignalTMS);
            break;
        case kXsvfPortTDI:
            currentSignalState =
                value ? (currentSignalState | kSignalTDI) : (currentSignalState & ~kSignalTDI);
            break;
        case kXsvfPortTCK:
            // Only rising edges are recorded: the box gives the falling edge itself.
            if (value) {
                recordState(currentSignalState | kSignalTCK);
            }
            break;
        default:
            break;
    }
}

void pulseClock() {
    setPort(kXsvfPortTCK, 0);
    setPort(kXsvfPortTCK, 1);
}

void readByte(uint8_t* out) {
    if (gXSVFDataOffset < gXSVFDataLength) {
        *out = gXSVFDataBuffer[gXSVFDataOffset++];
        UpdateXsvfProgress();
    } else {
        *out = 0;
    }
}

// The stream goes one way: nothing is read back from the box.
uint8_t readTDOBit() {
    return 0;
}

// No time passes here: the box replays one clock per pulse, so a wait is a count of pulses.
void waitTime(int64_t microseconds) {
    int64_t pulses = microseconds;
    if (microseconds == 1000) {
        pulses = 250;
    } else if (microseconds > 1000000) {
        pulses = microseconds / 10 + microseconds % 10;
    }
    if (pulses > 0) {
        qmh::converter::repeatClock(static_cast<uint64_t>(pulses));
    }
}

void SetXsvfProgressCB(XsvfProgressCallback callback) {
    gFirmwareUpdateProgressCB = callback;
}

void UpdateXsvfProgress() {
    if (gFirmwareUpdateProgressCB == nullptr || gXSVFDataLength == 0) {
        return;
    }
    // The last percent reported, kept from one play to the next: a play reports its first
    // percent only when it differs from where the one before ended (the application's bar
    // starts at 0 on its own).
    // NOLINTNEXTLINE(readability-identifier-naming)
    static uint32_t LastProgressPercent = 0;
    // 64-bit: offset x 100 leaves 32 bits from 42,949,673 bytes on.
    const auto percent =
        static_cast<uint32_t>(uint64_t{gXSVFDataOffset} * 100 / uint64_t{gXSVFDataLength});
    if (percent != LastProgressPercent) {
        LastProgressPercent = percent;
        gFirmwareUpdateProgressCB(static_cast<int>(percent));
    }
}

void SetXsvfUsbInstance(VantrelwoodInstanceRec* box) {
    gCommonUsbInstance = box;
}

VantrelwoodInstanceRec* XsvfUsbInstance() {
    return gCommonUsbInstance;
}

namespace qmh::converter {

void setFirmwareSegmentWriter(FirmwareSegmentWriter writer) {
    gSegmentWriter = writer != nullptr ? writer : &CommonUSB_WriteFirmwareSegment;
}

FirmwareSegmentWriter currentFirmwareSegmentWriter() {
    return gSegmentWriter;
}

void beginSignalStream() {
    outputtingHighNibble = 1;
    currentSignalState = 0;
    gStreamStopped = false;
}

bool signalStreamStopped() {
    return gStreamStopped;
}

void repeatClock(uint64_t count) {
    const int state = currentSignalState | kSignalTCK;
    if (count > 0 && !outputtingHighNibble) {
        recordState(state);
        --count;
    }
    // Whole bytes of two equal states, up to each buffer end.
    const auto pair = static_cast<uint8_t>(state << 4 | state);
    while (count >= 2 && !gStreamStopped) {
        const uint64_t room = gSignalsBufferLength - gSignalsBufferOffset;
        const uint64_t bytes = count / 2 < room ? count / 2 : room;
        std::memset(gSignalsBuffer + gSignalsBufferOffset, pair, bytes);
        gSignalsBufferOffset += static_cast<uint32_t>(bytes);
        count -= 2 * bytes;
        if (gSignalsBufferOffset == gSignalsBufferLength) {
            sendFullBuffer();
        }
    }
    if (count > 0) {
        recordState(state);
    }
}

void shiftByte(uint8_t tdi) {
    // Needs room for the byte it finishes, four more and the one it starts.
    if (gStreamStopped || gSignalsBufferLength - gSignalsBufferOffset < 5) {
        for (int bit = 0; bit < 8; ++bit) {
            setPort(kXsvfPortTDI, (tdi >> bit) & 1);
            pulseClock();
        }
        return;
    }
    const uint32_t states = kShiftStates[(currentSignalState & kSignalTMS) ? 1 : 0][tdi];
    uint8_t* out = gSignalsBuffer + gSignalsBufferOffset;
    if (outputtingHighNibble) {
        out[0] = static_cast<uint8_t>(states >> 24);
        out[1] = static_cast<uint8_t>(states >> 16);
        out[2] = static_cast<uint8_t>(states >> 8);
        out[3] = static_cast<uint8_t>(states);
    } else {
        out[0] |= static_cast<uint8_t>(states >> 28);
        out[1] = static_cast<uint8_t>(states >> 20);
        out[2] = static_cast<uint8_t>(states >> 12);
        out[3] = static_cast<uint8_t>(states >> 4);
        out[4] = static_cast<uint8_t>(states << 4);
    }
    currentSignalState =
        (tdi & 0x80) ? (currentSignalState | kSignalTDI) : (currentSignalState & ~kSignalTDI);
    gSignalsBufferOffset += 4;
    if (gSignalsBufferOffset == gSignalsBufferLength) {
        sendFullBuffer();
    }
}

void finishSignalStream() {
    if (!outputtingHighNibble && !gStreamStopped) {
        recordState(gSignalsBuffer[gSignalsBufferOffset] >> 4);
    }
}

}  // namespace qmh::converter
