// The intrusive, atomically counted base of objects shared between threads and queues.
// The count starts at 1 with the creator's reference; the object deletes itself at 0.
#pragma once

#include <atomic>
#include <cstdint>

namespace QMH::Core {

class Refcounted {
public:
    Refcounted() = default;
    Refcounted(const Refcounted&) = delete;
    Refcounted& operator=(const Refcounted&) = delete;

    // Adds one reference; returns the new count.
    // NOLINTNEXTLINE(readability-identifier-naming)
    virtual std::int32_t Retain();
    // Drops one reference; returns the new count. At 0 the object is deleted; below 0 the
    // fault is reported and nothing is deleted.
    // NOLINTNEXTLINE(readability-identifier-naming)
    virtual std::int32_t Release();
    // The same as Retain.
    // NOLINTNEXTLINE(readability-identifier-naming)
    virtual std::int32_t AddRef();
    // Adds one reference unless the count has reached 0 (the object is going); for a caller
    // that holds only a pointer the object's destructor clears.
    bool tryRetain();
    virtual ~Refcounted() = default;

    // For tests and diagnostics only: the count may change at once.
    std::int32_t retainCount() const { return refCount_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> refCount_{1};
};

}  // namespace QMH::Core
