/*
 * Keeps an atomic count of an object's holders and deletes the object when the last one lets go,
 * so it must live on the heap.
 */
#include "core/Refcounted.h"

#include "diag/Diagnostics.h"

namespace QMH::Core {

std::int32_t Refcounted::Retain() {
    return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t Refcounted::AddRef() {
    return Retain();
}

bool Refcounted::tryRetain() {
    std::int32_t count = refCount_.load(std::memory_order_relaxed);
    while (count > 0) {
        // A failed exchange reloads count, so the loop ends once it reaches zero and a dying
        // object is not revived.
        if (refCount_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

std::int32_t Refcounted::Release() {
    // Release ordering publishes this thread's writes to whoever deletes the object.
    const std::int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count < 0) {
        QMH_DIAG("Negative reference count: %d", count);
    } else if (count == 0) {
        // count is a local, so returning it after the deletion touches no freed member.
        delete this;
    }
    return count;
}

}  // namespace QMH::Core
