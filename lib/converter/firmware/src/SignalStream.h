// What the player needs of the port layer beyond its named routines.
#pragma once

#include <cstdint>

namespace qmh::converter {

// A play starts clean: next state in a high nibble, TMS and TDI low, recording on.
void beginSignalStream();

// True once a segment could not be sent in this play: nothing more is recorded.
bool signalStreamStopped();

// Clocks `count` pulses with TMS and TDI unchanged.
void repeatClock(uint64_t count);

// Clocks eight pulses with TMS unchanged and TDI taken from `tdi`, low bit first: what eight
// setPort(TDI) and clock pulses give, a byte at a time.
void shiftByte(uint8_t tdi);

// Completes an unfinished byte by repeating its state, so every pulse goes out.
void finishSignalStream();

}  // namespace qmh::converter
