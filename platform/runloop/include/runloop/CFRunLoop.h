#pragma once
// CoreFoundation-style run loops and mach-port objects over qmh::runloop::RunLoop, so driver
// code reads as it would on the original platform. Modes are named by strings:
// kCFRunLoopDefaultMode, kCFRunLoopCommonModes, and kQMHModalRunLoopMode (what a ModalScope
// delivers).

#include "runloop/CFBase.h"
#include "runloop/Mach.h"

namespace qmh::runloop {
class RunLoop;
}

struct QMHCFRunLoop;
using CFRunLoopRef = QMHCFRunLoop*;
struct QMHCFRunLoopSource;
using CFRunLoopSourceRef = QMHCFRunLoopSource*;
struct QMHCFMachPort;
using CFMachPortRef = QMHCFMachPort*;
using CFRunLoopMode = CFStringRef;

extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;
extern const CFRunLoopMode kQMHModalRunLoopMode;

enum CFRunLoopRunResult : int {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

// The calling thread's run loop (created on first use); not retained for the caller.
CFRunLoopRef CFRunLoopGetCurrent();
void CFRunLoopRun();
// Runs in the loop's current mode (a ModalScope decides it); `mode` must be a known mode.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
// Safe from any thread. Removing waits for a callback of the source running on the loop's
// thread; afterwards no callback of it starts.
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
// The C++ loop behind a CFRunLoopRef.
qmh::runloop::RunLoop& CFRunLoopGetQMHLoop(CFRunLoopRef loop);

// Removes the source from every loop; it never fires again.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

struct CFMachPortContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};
// Called on the run loop with each message: the header, its size and the context's info.
using CFMachPortCallBack = void (*)(CFMachPortRef port, void* msg, CFIndex size, void* info);

// Wraps an existing receive right; the right stays the caller's (it is not destroyed with the
// object). Null for an unknown name.
CFMachPortRef CFMachPortCreateWithPort(CFAllocatorRef allocator, mach_port_t port,
                                       CFMachPortCallBack callout, const CFMachPortContext* context,
                                       Boolean* shouldFreeInfo);
// Allocates a receive right owned by the object (destroyed with it).
CFMachPortRef CFMachPortCreate(CFAllocatorRef allocator, CFMachPortCallBack callout,
                               const CFMachPortContext* context, Boolean* shouldFreeInfo);
mach_port_t CFMachPortGetPort(CFMachPortRef port);
void CFMachPortInvalidate(CFMachPortRef port);
// The run-loop source of the port (a new reference).
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order);
