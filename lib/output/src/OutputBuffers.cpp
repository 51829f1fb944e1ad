#include "OutputBuffers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qmh::output {

// Buffers on a 64-byte boundary: the kernels stream whole 32-byte vectors only into rows that
// start on one, and free() releases such a buffer as it does malloc's.
void* DefaultOutputAllocator(int size, long) {
    constexpr size_t kAlignment = 64;
    if (size < 0) {
        return nullptr;
    }
    const size_t bytes =
        (std::max(size_t(size), size_t(1)) + kAlignment - 1) / kAlignment * kAlignment;
    return std::aligned_alloc(kAlignment, bytes);
}

void DefaultOutputReleaser(void* buffer, long) {
    std::free(buffer);
}

void* AllocateFrameBuffer(PellorinInstanceRec* instance, uint64_t size) {
    if (instance->frameAllocator == nullptr || size > uint64_t(INT_MAX)) {
        return nullptr;
    }
    void* buffer = instance->frameAllocator(int(size), instance->frameRefCon);
    // The kernels store whole aligned vectors: a buffer they cannot use counts as none.
    if (buffer != nullptr && reinterpret_cast<uintptr_t>(buffer) % 16 != 0) {
        ReleaseFrameBuffer(instance, buffer);
        return nullptr;
    }
    return buffer;
}

void ReleaseFrameBuffer(PellorinInstanceRec* instance, void* buffer) {
    if (buffer != nullptr && instance->frameReleaser != nullptr) {
        instance->frameReleaser(buffer, instance->frameRefCon);
    }
}

void ReleaseHeldOutputState(PellorinInstanceRec* instance) {
    if (instance->heldFrame.frameBuffer != 0) {
        ReleaseFrameBuffer(instance, FrameAddress(instance->heldFrame.frameBuffer));
    }
    std::memset(&instance->heldFrame, 0, sizeof instance->heldFrame);
    delete instance->pairedFrameIds;
    instance->pairedFrameIds = nullptr;
}

}  // namespace qmh::output
