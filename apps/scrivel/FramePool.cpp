/*
 * Keeps returned frame buffers and hands them out again for requests of exactly the same byte
 * count. Each frame's deleter holds a weak reference to the pool: it gives the buffer back while
 * the pool lives and frees it afterwards. The pool must be owned by a shared_ptr, or that
 * reference is empty and nothing returns.
 */
#include "scrivel/FramePool.h"

#include <cstdlib>

#include "scrivel/DataPacket.h"

namespace QMH {

void FrameReturner::operator()(uint8_t* frame) const {
    if (auto kept = pool.lock()) {
        kept->Give(frame, bytes);
    } else {
        std::free(frame);
    }
}

PooledFrame FramePool::Take(uint64_t bytes) {
    {
        std::lock_guard lock(mMutex);
        for (auto it = mKept.begin(); it != mKept.end(); ++it) {
            if (it->bytes == bytes) {
                uint8_t* frame = it->frame;
                mKept.erase(it);
                return PooledFrame(frame, FrameReturner{weak_from_this(), bytes});
            }
        }
    }
    // Allocation runs after the lock is released, so other threads need not wait for it.
    return PooledFrame(AllocateFrame(bytes).release(), FrameReturner{weak_from_this(), bytes});
}

void FramePool::Give(uint8_t* frame, uint64_t bytes) {
    std::lock_guard lock(mMutex);
    // Dropping one before adding one keeps the list at kKept entries or fewer.
    if (mKept.size() == kKept) {
        // The oldest size is the least likely to come again.
        std::free(mKept.front().frame);
        mKept.erase(mKept.begin());
    }
    mKept.push_back({frame, bytes});
}

FramePool::~FramePool() {
    for (const Kept& k : mKept) {
        std::free(k.frame);
    }
}

}  // namespace QMH
