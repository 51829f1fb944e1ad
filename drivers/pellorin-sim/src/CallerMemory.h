// The card reads and writes caller memory like every simulated driver.
#pragma once

#include "sim-memory/CallerMemory.h"

namespace qmh::pellorinsim {

using qmh::simmemory::copyFromCaller;
using qmh::simmemory::copyRowsFromCaller;
using qmh::simmemory::copyToCaller;

}  // namespace qmh::pellorinsim
