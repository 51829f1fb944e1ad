#include "xpc-service/SharedMemoryElement.h"

#include <cerrno>

#include "diag/Diagnostics.h"
#include "xpc-service/XPCMessage.h"
#include "xpc/xpc.h"

SharedMemoryElement::SharedMemoryElement(void* address, std::size_t length, XPCMessage* owner)
    : mAddress(address), mLength(length), mOwner(owner) {
    if (mOwner != nullptr) {
        mOwner->AddRef();
    }
}

SharedMemoryElement::SharedMemoryElement(void* address, std::size_t length)
    : mAddress(address), mLength(length), mUnmap(true) {}

SharedMemoryElement::SharedMemoryElement(IOSurfaceRef surface) : mSurface(surface) {
    if (mSurface != nullptr) {
        IOSurfaceIncrementUseCount(mSurface);
        mAddress = IOSurfaceGetBaseAddress(mSurface);
        mLength = IOSurfaceGetAllocSize(mSurface);
    }
}

SharedMemoryElement::~SharedMemoryElement() {
    if (mSurface != nullptr) {
        IOSurfaceDecrementUseCount(mSurface);
        CFRelease(mSurface);  // the reference the element took over
        mSurface = nullptr;
    }
    if (mOwner != nullptr) {
        mOwner->Release();
        mOwner = nullptr;
    }
    if (mUnmap) {
        unmapBuffer();
    }
}

void SharedMemoryElement::unmapBuffer() {
    if (mAddress != nullptr && mLength != 0) {
        if (qmh::xpc::unmapShmem(mAddress, mLength) != 0) {
            QMH_DIAG("munmap failed with %d", errno);
        }
        mAddress = nullptr;
        mLength = 0;
    }
}
