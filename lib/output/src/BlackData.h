// The 16-byte black patterns of the pixel formats and the fill that repeats them.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

namespace qmh::output {

using BlackPattern16 = uint8_t[16];

extern const BlackPattern16 vBlack2vuy;
extern const BlackPattern16 vBlackv210;
extern const BlackPattern16 vBlackZero;  // 32, 'BGRA', 'R10B', 'R10L'
extern const BlackPattern16 vBlackr210;
extern const BlackPattern16 vBlackR10KSMPTE_BE;  // 'R10b'
extern const BlackPattern16 vBlackR10KSMPTE_LE;  // 'R10l'
extern const BlackPattern16 vBlackv212;
extern const BlackPattern16 vBlackr212;

// Fills `bytes` bytes from `destination` with `pattern`, byte k being pattern[k % 16], in
// whole 4-byte units (a remainder of 1 to 3 bytes is left). Nothing for bytes <= 0.
void WriteBlackData(void* destination, int bytes, const uint8_t* pattern);

}  // namespace qmh::output
// NOLINTEND(readability-identifier-naming)
