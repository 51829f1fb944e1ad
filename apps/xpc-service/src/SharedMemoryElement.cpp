/*
 * Holds one buffer a transfer uses and gives it back in the way it was obtained. Memory inside a
 * message is kept alive by a reference on that message, mapped memory is unmapped, and an
 * IOSurface has its use count and reference dropped. The constructor used decides which of these
 * the destructor does.
 */
#include "xpc-service/SharedMemoryElement.h"

#include <cerrno>

#include "diag/Diagnostics.h"
#include "xpc-service/XPCMessage.h"
#include "xpc/xpc.h"

SharedMemoryElement::SharedMemoryElement(void* address, std::size_t length, XPCMessage* owner)
    : mAddress(address), length_(length), mOwner(owner) {
    if (mOwner != nullptr) {
        mOwner->AddRef();
    }
}

// Takes over the mapping, so nobody else may unmap it.
SharedMemoryElement::SharedMemoryElement(void* address, std::size_t length)
    : mAddress(address), length_(length), unmap_(true) {}

SharedMemoryElement::SharedMemoryElement(IOSurfaceRef surface) : surface_(surface) {
    if (surface_ != nullptr) {
        IOSurfaceIncrementUseCount(surface_);
        mAddress = IOSurfaceGetBaseAddress(surface_);
        length_ = IOSurfaceGetAllocSize(surface_);
    }
}

SharedMemoryElement::~SharedMemoryElement() {
    if (surface_ != nullptr) {
        IOSurfaceDecrementUseCount(surface_);
        CFRelease(surface_);  // the reference the element took over
        surface_ = nullptr;
    }
    if (mOwner != nullptr) {
        mOwner->Release();
        mOwner = nullptr;
    }
    if (unmap_) {
        unmapBuffer();
    }
}

// Clearing both fields, even after a failed unmap, makes a second call do nothing.
void SharedMemoryElement::unmapBuffer() {
    if (mAddress != nullptr && length_ != 0) {
        if (qmh::xpc::unmapShmem(mAddress, length_) != 0) {
            QMH_DIAG("munmap failed with %d", errno);
        }
        mAddress = nullptr;
        length_ = 0;
    }
}
