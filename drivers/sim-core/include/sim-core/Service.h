// A simulated device's side of platform/iokit: its user client's calls and finding its
// published service.
#pragma once

#include <cstdint>
#include <functional>

#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"
#include "sim-core/Call.h"

namespace qmh::simcore {

// A user client's externalMethod: the call goes to `answer` as MethodArgs, and the counts it
// answered back to the caller.
IOReturn forwardCall(uint32_t selector, qmh::iokit::ExternalMethodArguments& arguments,
                     const std::function<IOReturn(MethodArgs&)>& answer);

// The first published service of the class, with one reference for the caller (0 when none).
io_service_t firstService(const char* className);

}  // namespace qmh::simcore
