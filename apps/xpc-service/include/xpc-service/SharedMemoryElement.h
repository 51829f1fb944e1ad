// One buffer a driver call uses on behalf of a client, held for as long as the driver may
// touch it: bytes inside a request, a mapping of the client's shared memory, or a surface.
#pragma once

#include <cstddef>

#include "xpc/IOSurface.h"

class XPCMessage;

class SharedMemoryElement {
public:
    // Bytes inside `owner` (retained until the element goes).
    SharedMemoryElement(void* address, std::size_t length, XPCMessage* owner);
    // A mapping this element owns and unmaps.
    SharedMemoryElement(void* address, std::size_t length);
    // A surface: its use count is raised while the element lives, and the element takes over
    // the caller's reference (the one a lookup returned). Null gives an empty element.
    explicit SharedMemoryElement(IOSurfaceRef surface);
    ~SharedMemoryElement();
    SharedMemoryElement(const SharedMemoryElement&) = delete;
    SharedMemoryElement& operator=(const SharedMemoryElement&) = delete;

    void unmapBuffer();

    void* address() const { return mAddress; }
    std::size_t length() const { return length_; }
    IOSurfaceRef surface() const { return surface_; }

private:
    // NOLINTNEXTLINE(readability-identifier-naming)
    void* mAddress = nullptr;
    std::size_t length_ = 0;
    IOSurfaceRef surface_ = nullptr;
    // NOLINTNEXTLINE(readability-identifier-naming)
    XPCMessage* mOwner = nullptr;
    bool unmap_ = false;
};
