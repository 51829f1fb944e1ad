// The XSVF player's port layer: the program it reads, the USB signal buffer every JTAG clock
// is recorded into (two 4-bit states per byte, the earlier in the high nibble), the box that
// each full buffer goes to, and the progress of a play in percent.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

struct VantrelwoodInstanceRec;

// Ports of setPort.
enum : short { kXsvfPortTCK = 0, kXsvfPortTMS = 1, kXsvfPortTDI = 2 };

// Bits of a recorded signal state.
enum : int { kSignalTCK = 0x1, kSignalTDI = 0x2, kSignalTMS = 0x8 };

using XsvfProgressCallback = void (*)(int percent);

extern uint8_t* gXSVFDataBuffer;  // the program being played; set by the application
extern uint32_t gXSVFDataLength;
extern uint32_t gXSVFDataOffset;  // read position; the application sets 0 before a play
extern uint8_t* gSignalsBuffer;   // the USB signal buffer; allocated by the application
extern uint32_t gSignalsBufferLength;
extern uint32_t gSignalsBufferOffset;  // complete bytes in the buffer
extern int outputtingHighNibble;       // 1: the next state starts a new byte
extern int currentSignalState;         // TMS (bit 3) and TDI (bit 1) levels
extern int gXsvfDownloadError;         // 1 after any failure of a play
extern VantrelwoodInstanceRec* gCommonUsbInstance;
extern XsvfProgressCallback gFirmwareUpdateProgressCB;

void setPort(short port, short value);
void pulseClock();
void readByte(uint8_t* out);
uint8_t readTDOBit();
void waitTime(int64_t microseconds);

void SetXsvfProgressCB(XsvfProgressCallback callback);
void UpdateXsvfProgress();
void SetXsvfUsbInstance(VantrelwoodInstanceRec* box);
VantrelwoodInstanceRec* XsvfUsbInstance();

namespace qmh::converter {

// The one way a full signal buffer leaves the port layer: the box driver's segment write
// (CommonUSB_WriteFirmwareSegment) unless a test puts its own here; null restores it.
using FirmwareSegmentWriter = bool (*)(VantrelwoodInstanceRec* box, const uint8_t* bytes,
                                       uint32_t length);
void setFirmwareSegmentWriter(FirmwareSegmentWriter writer);
FirmwareSegmentWriter currentFirmwareSegmentWriter();

}  // namespace qmh::converter
// NOLINTEND(readability-identifier-naming)
