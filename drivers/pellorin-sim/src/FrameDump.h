// The raw dump of a frame the card holds, so a person can look at what a program showed.
#pragma once

#include <string>

#include "pellorin-sim/PellorinSim.h"

namespace qmh::pellorinsim {

// Writes "QMHFRAME <format> <width> <height> <rowbytes>\n" and the bytes; false on failure.
bool writeFrameDump(const StoredFrame& frame, const std::string& path);

}  // namespace qmh::pellorinsim
