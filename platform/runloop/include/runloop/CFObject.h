#pragma once
// The object header every CF-style object of this platform shares. For modules that define
// their own CF-style types (IOKit's notification objects do not; value types do).

#include <atomic>

#include "runloop/CFBase.h"

namespace qmh::cf {

enum TypeID : CFTypeID {
    kStringTypeID = 7,
    kNumberTypeID = 22,
    kDictionaryTypeID = 18,
    kRunLoopTypeID = 43,
    kRunLoopSourceTypeID = 46,
    kMachPortTypeID = 35,
};

class Object {
public:
    // Tracked objects count in liveObjectCount(); constants and per-thread loops do not.
    Object(CFTypeID type, bool tracked);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    CFTypeID type() const { return type_; }
    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Retains unless the object is already on its way out (count 0); says which.
    bool tryRetain() {
        long n = refs_.load(std::memory_order_relaxed);
        while (n > 0 && !refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
        }
        return n > 0;
    }
    // Deletes the object with the last reference.
    void release();
    long retainCount() const { return refs_.load(std::memory_order_relaxed); }
    void makeImmortal() { immortal_ = true; }

private:
    std::atomic<long> refs_{1};
    CFTypeID type_;
    bool tracked_;
    bool immortal_ = false;
};

// The object behind a CF reference, or null for null.
inline Object* object(CFTypeRef ref) {
    return static_cast<Object*>(const_cast<void*>(ref));
}

}  // namespace qmh::cf
