#pragma once
// Everything CoreFoundation-like this platform offers.
#include "runloop/CFBase.h"
#include "runloop/CFRunLoop.h"
#include "runloop/Mach.h"
