#include "HandleTable.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qmh::iokit {

thread_local HandleTable::HazardRecord* HandleTable::threadRecord_ = nullptr;
constinit std::atomic<bool> HandleTable::fencePins_{false};
constinit std::array<std::atomic<HandleTable::Slot*>, HandleTable::kChunkCount>
    HandleTable::chunks_{};
constinit std::atomic<HandleTable::HazardRecord*> HandleTable::records_{nullptr};

namespace {

int membarrier(int command) {
    return static_cast<int>(::syscall(__NR_membarrier, command, 0, 0));
}

}  // namespace

// Gives the thread's hazard record back when the thread ends; pins made by later
// thread-exit code use the counted form.
struct HandleTable::RecordReturn {
    HazardRecord* record = nullptr;
    ~RecordReturn() {
        threadExiting_ = true;
        threadRecord_ = nullptr;
        if (record != nullptr) {
            record->owned.store(false, std::memory_order_release);
        }
    }
};
thread_local bool HandleTable::threadExiting_ = false;
thread_local HandleTable::RecordReturn HandleTable::recordReturn_;

HandleTable::HandleTable() {
    fenceAvailable_ = membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    fencePins_.store(fenceAvailable_);
}

HandleTable::HazardRecord* HandleTable::acquireRecord() {
    HazardRecord* r = records_.load(std::memory_order_acquire);
    for (; r != nullptr; r = r->next) {
        bool expected = false;
        if (r->owned.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            break;
        }
    }
    if (r == nullptr) {
        r = new HazardRecord;  // records are never freed: closers walk them without a lock
        r->owned.store(true, std::memory_order_relaxed);
        HazardRecord* head = records_.load(std::memory_order_relaxed);
        do {
            r->next = head;
        } while (!records_.compare_exchange_weak(head, r, std::memory_order_acq_rel));
    }
    threadRecord_ = r;
    recordReturn_.record = r;
    return r;
}

HandleTable::Slot* HandleTable::slotAt(std::uint32_t index) {
    Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[index & (kChunkSize - 1)] : nullptr;
}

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

void HandleTable::drain(Slot* slot) {
    slot->pins.fetch_or(kClosing, std::memory_order_acq_rel);
    if (fenceAvailable_) {
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
        auto held = [&] {
            for (HazardRecord* r = records_.load(std::memory_order_acquire); r; r = r->next) {
                for (auto& h : r->hazards) {
                    if (h.load(std::memory_order_acquire) == slot) {
                        return true;
                    }
                }
            }
            return false;
        };
        for (int spins = 0; held(); ++spins) {
            if (spins < 64) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    }
    std::uint32_t v = slot->pins.load(std::memory_order_acquire);
    while ((v & ~kClosing) != 0) {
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
        ++slot->refs;
    } else {
        // Freed slots wait in line behind kReuseDelay others, so a stale name meets its
        // generation again only after 255 * kReuseDelay releases, not after 255.
        if (free_.size() > kReuseDelay || (!free_.empty() && nextIndex_ > kIndexMask)) {
            index = free_.front();
            free_.pop_front();
        } else {
            if (nextIndex_ > kIndexMask) {
                return 0;
            }
            index = nextIndex_++;
            auto& chunk = chunks_[index >> kChunkBits];
            if (chunk.load(std::memory_order_relaxed) == nullptr) {
                chunk.store(new Slot[kChunkSize], std::memory_order_release);
            }
        }
        slot = slotAt(index);
        slot->raw = object.get();
        slot->fast = object->fastTarget();
        slot->owner = std::move(object);
        slot->refs = 1;
        slot->dying = false;
        names_.emplace(slot->raw, index);
        ++live_;
        // Open for pins only now that the object is in place. Only the flag is cleared: a
        // late counted pin with an old name may still be counted, and it undoes its own count.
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
    std::shared_ptr<Object> object;
    bool wasOpen;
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
        names_.erase(slot->raw);
        object = slot->owner;
        wasOpen = (slot->pins.fetch_or(kClosing, std::memory_order_acq_rel) & kClosing) == 0;
    }
    if (wasOpen) {
        object->closing();
    }
    drain(slot);
    if (wasOpen) {
        object->close();
    }
    {
        std::lock_guard lock(mutex_);
        slot->owner.reset();
        slot->raw = nullptr;
        slot->fast = nullptr;
        std::uint32_t g = (slot->generation.load(std::memory_order_relaxed) + 1) & kGenerationMask;
        slot->generation.store(g == 0 ? 1 : g, std::memory_order_release);
        // Stays closed until the slot is reused, so a late pin with the old name fails.
        free_.push_back(name & kIndexMask);
        --live_;
    }
    return KERN_SUCCESS;  // `object` goes here, outside the lock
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
        if (slot == nullptr ||
            (slot->pins.fetch_or(kClosing, std::memory_order_acq_rel) & kClosing) != 0) {
            return false;
        }
        // Held while closing, so a last release from another thread cannot free the slot
        // (and let it be reused) before this close is done with it.
        ++slot->refs;
        object = slot->owner;
    }
    object->closing();
    drain(slot);
    object->close();
    release(name);
    return true;
}

std::size_t HandleTable::liveCount() {
    std::lock_guard lock(mutex_);
    return live_;
}

}  // namespace qmh::iokit
