// IOKit status codes the virtual card answers besides those of platform/iokit.
#pragma once

#include "iokit/IOReturn.h"

namespace PellorinSim {

inline constexpr IOReturn kIOReturnVMError = IOReturn(0xE00002C8u);
inline constexpr IOReturn kIOReturnNotReady = IOReturn(0xE00002D8u);
inline constexpr IOReturn kIOReturnUnsupportedMode = IOReturn(0xE00002E6u);

}  // namespace PellorinSim
