// The output state's memory: frame buffers through the instance's allocator pair, the
// instance mutex, and what the state holds between frames (a held 720p frame, the id queue).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hardware/PellorinInstance.h"

namespace qmh::output {

// malloc and free, the buffers 64-byte aligned; the last two released are kept and handed
// out again for requests they cover (each still a buffer free() can take).
// NOLINTNEXTLINE(readability-identifier-naming)
void* DefaultOutputAllocator(int size, long refCon);
// NOLINTNEXTLINE(readability-identifier-naming)
void DefaultOutputReleaser(void* buffer, long refCon);

// A buffer of `size` bytes from the instance's allocator; null when the allocator fails, when
// no output was started (no allocator), when the size does not fit its int argument, or when
// the buffer is not 16-byte aligned (it is then given back).
void* allocateFrameBuffer(PellorinInstanceRec* instance, uint64_t size);
// Gives a buffer of AllocateFrameBuffer back; null does nothing.
void releaseFrameBuffer(PellorinInstanceRec* instance, void* buffer);

// Releases a held 720p frame and deletes the id queue. The caller holds the instance mutex
// (or is the only user of the instance).
void releaseHeldOutputState(PellorinInstanceRec* instance);

inline void* frameAddress(uint64_t address) {
    return reinterpret_cast<void*>(uintptr_t(address));
}
inline uint64_t frameAddressValue(const void* buffer) {
    return uint64_t(reinterpret_cast<uintptr_t>(buffer));
}

// Holds the instance mutex for a scope (when the instance has one).
class InstanceLock {
public:
    explicit InstanceLock(PellorinInstanceRec* instance)
        : mutex_(instance->mutexInitialised ? &instance->mutex : nullptr) {
        if (mutex_ != nullptr && pthread_mutex_lock(mutex_) != 0) {
            mutex_ = nullptr;
        }
    }
    ~InstanceLock() {
        if (mutex_ != nullptr) {
            pthread_mutex_unlock(mutex_);
        }
    }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};

}  // namespace qmh::output
