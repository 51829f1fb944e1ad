#pragma once
// Surfaces: page-aligned pixel memory in a sealed memfd that travels between processes in an
// XPC object. Each surface is a CF-style object (CFRelease gives a reference back). Looking a
// surface up from its XPC object maps it, or returns the surface of this process that has the
// same memory, with a new reference for the caller. The use count is this process's own.

#include <cstddef>
#include <cstdint>

#include "runloop/CFBase.h"
#include "xpc/xpc.h"

struct QMHIOSurface;
using IOSurfaceRef = QMHIOSurface*;
using OSType = std::uint32_t;

// Keys of IOSurfaceCreate's properties (numbers). The allocation size defaults to
// bytes per row times height; bytes per row to width times bytes per element.
extern const CFStringRef kIOSurfaceWidth;
extern const CFStringRef kIOSurfaceHeight;
extern const CFStringRef kIOSurfaceBytesPerRow;
extern const CFStringRef kIOSurfaceBytesPerElement;
extern const CFStringRef kIOSurfacePixelFormat;
extern const CFStringRef kIOSurfaceAllocSize;

IOSurfaceRef IOSurfaceCreate(CFDictionaryRef properties);
void* IOSurfaceGetBaseAddress(IOSurfaceRef surface);
std::size_t IOSurfaceGetAllocSize(IOSurfaceRef surface);
std::size_t IOSurfaceGetHeight(IOSurfaceRef surface);
std::size_t IOSurfaceGetBytesPerRow(IOSurfaceRef surface);
void IOSurfaceIncrementUseCount(IOSurfaceRef surface);
void IOSurfaceDecrementUseCount(IOSurfaceRef surface);
std::int32_t IOSurfaceGetUseCount(IOSurfaceRef surface);
// A new XPC object for the surface (the caller releases it).
xpc_object_t IOSurfaceCreateXPCObject(IOSurfaceRef surface);
// The surface behind an XPC object, with a reference for the caller; null when none.
IOSurfaceRef IOSurfaceLookupFromXPCObject(xpc_object_t object);

namespace qmh::xpc {
// Surfaces alive in this process (leak tests).
std::size_t liveSurfaceCount();
}  // namespace qmh::xpc
