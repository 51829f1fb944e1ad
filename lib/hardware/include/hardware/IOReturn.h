// Status codes of the card driver, the box driver and the platform layers. Kept free of any
// other include so every module can use it.
#pragma once

#include <cstdint>

// A kernel status word: 0 for success, an IOKit code (0xE00002xx) or a Mach code.
using IOReturn = int32_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
// Mach's generic failure: a proxy or connection in the wrong state.
inline constexpr IOReturn kKernFailure = 5;
inline constexpr IOReturn kIOReturnError = IOReturn(0xE00002BCu);
inline constexpr IOReturn kIOReturnNoMemory = IOReturn(0xE00002BDu);
inline constexpr IOReturn kIOReturnBadArgument = IOReturn(0xE00002C2u);
inline constexpr IOReturn kIOReturnUnsupported = IOReturn(0xE00002C7u);
inline constexpr IOReturn kIOReturnDeviceError = IOReturn(0xE00002E9u);
