// The raw dump of a frame the card holds, so a person can look at what a program showed.
#pragma once

#include <string>

#include "pellorin-sim/PellorinSim.h"

namespace qmh::pellorinsim {

// Writes "QMHFRAME <format> <width> <height> <rowbytes>\n" and the bytes, or, for a path ending
// in ".png" and a format a PNG can be made of (32, 'BGRA', '2vuy', 'v210', 'r210'), an RGB PNG
// image; false on failure.
bool writeFrameDump(const StoredFrame& frame, const std::string& path);

}  // namespace qmh::pellorinsim
