#include "OutputBuffers.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qmh::output {
namespace {

// The last buffers released to the default releaser, handed out again for requests they
// cover: each frame a path takes and gives back buffers of the same sizes, and a freed
// buffer of megabytes came back from malloc with its pages to fault in again (one fault a
// page, each frame, at times slower than the conversion itself).
class KeptBuffers {
public:
    void* take(size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Kept* best = nullptr;
        for (Kept& k : kept_) {
            if (k.buffer != nullptr && k.bytes >= bytes &&
                (best == nullptr || k.bytes < best->bytes)) {
                best = &k;
            }
        }
        if (best == nullptr) {
            return nullptr;
        }
        void* buffer = best->buffer;
        *best = {};
        return buffer;
    }
    // Keeps `buffer`, giving back to free() the one kept longest when all slots are taken.
    void keep(void* buffer) {
        void* dropped = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            dropped = kept_.back().buffer;
            std::move_backward(kept_.begin(), kept_.end() - 1, kept_.end());
            kept_.front() = {buffer, malloc_usable_size(buffer)};
        }
        std::free(dropped);
    }

private:
    struct Kept {
        void* buffer = nullptr;
        size_t bytes = 0;
    };
    std::mutex mutex_;
    std::array<Kept, 2> kept_{};  // the paths hold at most two buffers of a frame
};

KeptBuffers& keptDefaultBuffers() {
    static KeptBuffers* const kEpt = new KeptBuffers;  // outlives every output, never destroyed
    return *kEpt;
}

}  // namespace

// Buffers on a 64-byte boundary: the kernels stream whole 32-byte vectors only into rows that
// start on one, and free() releases such a buffer as it does malloc's.
void* DefaultOutputAllocator(int size, long) {
    constexpr size_t kAlignment = 64;
    if (size < 0) {
        return nullptr;
    }
    const size_t bytes =
        (std::max(size_t(size), size_t(1)) + kAlignment - 1) / kAlignment * kAlignment;
    if (void* kept = keptDefaultBuffers().take(bytes)) {
        return kept;
    }
    return std::aligned_alloc(kAlignment, bytes);
}

void DefaultOutputReleaser(void* buffer, long) {
    if (buffer != nullptr) {
        keptDefaultBuffers().keep(buffer);
    }
}

void* allocateFrameBuffer(PellorinInstanceRec* instance, uint64_t size) {
    if (instance->allocator == nullptr || size > uint64_t(INT_MAX)) {
        return nullptr;
    }
    void* buffer = instance->allocator(int(size), instance->refcon);
    // The kernels store whole aligned vectors: a buffer they cannot use counts as none.
    if (buffer != nullptr && reinterpret_cast<uintptr_t>(buffer) % 16 != 0) {
        releaseFrameBuffer(instance, buffer);
        return nullptr;
    }
    return buffer;
}

void releaseFrameBuffer(PellorinInstanceRec* instance, void* buffer) {
    if (buffer != nullptr && instance->releaser != nullptr) {
        instance->releaser(buffer, instance->refcon);
    }
}

void releaseHeldOutputState(PellorinInstanceRec* instance) {
    if (instance->heldFrame.frameBuffer != 0) {
        releaseFrameBuffer(instance, frameAddress(instance->heldFrame.frameBuffer));
    }
    std::memset(&instance->heldFrame, 0, sizeof instance->heldFrame);
    delete instance->frameIdQueue;
    instance->frameIdQueue = nullptr;
}

}  // namespace qmh::output
