/*
 * Hands out integer names for shared objects and takes them back, reusing slots kept in lazily
 * allocated chunks. The mutex covers references, owners and the free list, while pins are counted
 * by atomics without it. Closing and the last release both set kClosing to refuse new pins, then
 * drain the existing ones with the mutex dropped. A closed object keeps its name until its
 * references are released.
 */
#include "HandleTable.h"

namespace qmh::iokit {

HandleTable& HandleTable::instance() {
    static HandleTable* table = new HandleTable;  // never destroyed: names outlive statics
    return *table;
}

// The high index bits pick the chunk and the low ten the slot: index 1030 is slot 6 of chunk 1.
HandleTable::Slot* HandleTable::slotAt(std::uint32_t index) const {
    Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[index & (kChunkSize - 1)] : nullptr;
}

// A name is tag, generation, index: 0x50100001 is generation 1, index 1. Closed slots are still
// found, so they can be retained and released.
HandleTable::Slot* HandleTable::findLocked(mach_port_t name) const {
    if ((name & kTagMask) != kTag) {
        return nullptr;
    }
    Slot* slot = slotAt(name & kIndexMask);
    if (slot == nullptr || !slot->owner || slot->dying ||
        slot->generation.load(std::memory_order_relaxed) !=
            ((name >> kIndexBits) & kGenerationMask)) {
        return nullptr;
    }
    return slot;
}

// A caller that itself holds a pin on this slot would wait forever, since the count could not
// reach zero.
void HandleTable::drain(Slot* slot) {
    std::uint32_t v = slot->pins.fetch_or(kClosing, std::memory_order_acq_rel) | kClosing;
    while ((v & ~kClosing) != 0) {
        // Sleeps while the value equals v; unpin notifies only when the last pin of a closing slot
        // goes.
        slot->pins.wait(v, std::memory_order_acquire);
        v = slot->pins.load(std::memory_order_acquire);
    }
}

mach_port_t HandleTable::insert(std::shared_ptr<Object> object) {
    if (!object) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    auto known = names_.find(object.get());
    std::uint32_t index;
    Slot* slot;
    if (known != names_.end()) {
        index = known->second;
        slot = slotAt(index);
        // An object that was closed gets its old name back and stays closed.
        ++slot->refs;
    } else {
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (nextIndex_ > kIndexMask) {
                return 0;
            }
            index = nextIndex_++;
            auto& chunk = chunks_[index >> kChunkBits];
            if (chunk.load(std::memory_order_relaxed) == nullptr) {
                // Release order lets a lock-free pin that sees the chunk pointer also see its
                // constructed slots, which start out closed.
                chunk.store(new Slot[kChunkSize], std::memory_order_release);
            }
        }
        slot = slotAt(index);
        slot->raw = object.get();
        slot->owner = std::move(object);
        slot->refs = 1;
        slot->dying = false;
        names_.emplace(slot->raw, index);
        ++live_;
        // Open for pins only now that the object is in place. Only the flag is cleared: a
        // late pin with an old name may still be counted, and it undoes its own count.
        slot->pins.fetch_and(~kClosing, std::memory_order_acq_rel);
    }
    return kTag | (slot->generation.load(std::memory_order_relaxed) << kIndexBits) | index;
}

kern_return_t HandleTable::retain(mach_port_t name) {
    std::lock_guard lock(mutex_);
    Slot* slot = findLocked(name);
    if (slot == nullptr) {
        return KERN_INVALID_NAME;
    }
    ++slot->refs;
    return KERN_SUCCESS;
}

kern_return_t HandleTable::release(mach_port_t name) {
    Slot* slot;
    {
        std::lock_guard lock(mutex_);
        slot = findLocked(name);
        if (slot == nullptr) {
            return KERN_INVALID_NAME;
        }
        if (--slot->refs > 0) {
            return KERN_SUCCESS;
        }
        slot->dying = true;
        // Erased before draining, so inserting the same object meanwhile gets a new slot instead
        // of this dying one.
        names_.erase(slot->raw);
    }
    drain(slot);
    std::shared_ptr<Object> dead;
    {
        std::lock_guard lock(mutex_);
        dead = std::move(slot->owner);
        slot->raw = nullptr;
        // Makes old names stale. The generation cycles through 1 to 255: after 255 the mask gives
        // 0, which becomes 1.
        std::uint32_t g = (slot->generation.load(std::memory_order_relaxed) + 1) & kGenerationMask;
        slot->generation.store(g == 0 ? 1 : g, std::memory_order_release);
        // Stays closed until the slot is reused, so a late pin with the old name fails.
        free_.push_back(name & kIndexMask);
        --live_;
    }
    return KERN_SUCCESS;  // `dead` goes here, outside the lock
}

std::shared_ptr<Object> HandleTable::get(mach_port_t name) {
    std::lock_guard lock(mutex_);
    Slot* slot = findLocked(name);
    return slot ? slot->owner : nullptr;
}

bool HandleTable::close(mach_port_t name) {
    Slot* slot;
    std::shared_ptr<Object> object;
    {
        std::lock_guard lock(mutex_);
        slot = findLocked(name);
        if (slot == nullptr) {
            return false;
        }
        // Tested and set under one lock, so only one of several concurrent closers goes on to call
        // Object::close().
        if (slot->pins.load(std::memory_order_acquire) & kClosing) {
            return false;
        }
        // This hold keeps the object alive through close() even if its last name is released
        // meanwhile.
        object = slot->owner;
        slot->pins.fetch_or(kClosing, std::memory_order_acq_rel);
    }
    drain(slot);
    object->close();
    return true;
}

std::size_t HandleTable::liveCount() {
    std::lock_guard lock(mutex_);
    return live_;
}

}  // namespace qmh::iokit
