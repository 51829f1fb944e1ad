/*
 * Defines the status codes, one notification message number and the mapping option bits that
 * callers of the IOKit calls and the drivers behind them exchange. They are all inline constexpr
 * values, so including the header in many sources creates no duplicate definitions.
 */
#pragma once
// IOKit status codes (IOReturn) and the IOKit scalar types.

#include <cstddef>
#include <cstdint>

#include "runloop/Mach.h"

using IOReturn = kern_return_t;
using IOOptionBits = std::uint32_t;
using IOByteCount = std::size_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
// The literal has its top bit set, so it is an unsigned value that a signed 32-bit kern_return_t
// could hold only as a negative number; hence the explicit cast here and below. Test for failure
// by comparing with kIOReturnSuccess, not by sign.
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
inline constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xE00002BD);
inline constexpr IOReturn kIOReturnNoResources = static_cast<IOReturn>(0xE00002BE);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0);
inline constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xE00002C1);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
inline constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xE00002C5);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xE00002C7);
inline constexpr IOReturn kIOReturnInternalError = static_cast<IOReturn>(0xE00002C9);
inline constexpr IOReturn kIOReturnIOError = static_cast<IOReturn>(0xE00002CA);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CD);
inline constexpr IOReturn kIOReturnNotReadable = static_cast<IOReturn>(0xE00002CE);
// The list is not in numeric order: 0x2C8 stands after 0x2CE here, and 0x2F0 comes before 0x2E8
// below. Search the whole list before adding a code, since two equal values would break a switch
// that names both.
inline constexpr IOReturn kIOReturnVMError = static_cast<IOReturn>(0xE00002C8);
inline constexpr IOReturn kIOReturnBusy = static_cast<IOReturn>(0xE00002D5);
inline constexpr IOReturn kIOReturnTimeout = static_cast<IOReturn>(0xE00002D6);
inline constexpr IOReturn kIOReturnNotReady = static_cast<IOReturn>(0xE00002D8);
inline constexpr IOReturn kIOReturnNotAttached = static_cast<IOReturn>(0xE00002D9);
inline constexpr IOReturn kIOReturnNoSpace = static_cast<IOReturn>(0xE00002DB);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xE00002F0);
inline constexpr IOReturn kIOReturnOverrun = static_cast<IOReturn>(0xE00002E8);
inline constexpr IOReturn kIOReturnAborted = static_cast<IOReturn>(0xE00002EB);
inline constexpr IOReturn kIOReturnDeviceError = static_cast<IOReturn>(0xE00002E9);
inline constexpr IOReturn kIOReturnUnsupportedMode = static_cast<IOReturn>(0xE00002E6);

// Messages of a general-interest notification.
inline constexpr natural_t kIOMessageServiceIsTerminated = 0xE0000010;

// Mapping options.
inline constexpr IOOptionBits kIOMapAnywhere = 0x00000001;
// Each option is a single separate bit, so they combine with OR: kIOMapAnywhere | kIOMapReadOnly
// is 0x1001.
inline constexpr IOOptionBits kIOMapReadOnly = 0x00001000;
