#pragma once
// Names for IOKit objects: a reference count per name, one name per object, generation bits
// against stale names. Method calls take a pin, a hold that keeps the object from being
// closed or destroyed while the call runs; closing waits for pins to drain.
//
// Pins are on the hot path of every driver call, so they avoid locked instructions: a pin is
// a per-thread hazard pointer published with a compiler fence only, and a closer pays for
// both sides with membarrier(2), which runs a full fence on every thread of the process.
// Where membarrier is unavailable, pins fall back to an atomic count per slot.
//
// Why a pin and a close cannot both miss each other:
//  1. A pinner stores its hazard (the slot), then reads the slot's kClosing flag and
//     generation; the compiler fence keeps that order in the code, but the CPU may still
//     let the read pass the store.
//  2. A closer sets kClosing (a locked instruction, visible everywhere at once), then calls
//     membarrier, then reads every hazard. membarrier puts a full fence into every thread
//     at some point during the call. For a pinner, that fence falls either after its hazard
//     store (so the closer's later scan sees the hazard and waits for it to clear) or before
//     its flag read (which therefore sees kClosing, and the pin fails). Never neither.
//  3. Hazards name slots, not objects. A pinner with an old name may sit on a reused slot;
//     it reads the flag before the generation, and the generation is bumped before the slot
//     is reopened, so an open flag is always read with the generation that goes with it.
//  4. Only after the scan finds no hazard and the counted pins reach zero does close()
//     run; raw/fast/owner change only under the mutex after that, so a pin's object stays.
// A thread must not close what it has pinned itself: the scan would wait for it forever.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runloop/Mach.h"

namespace qmh::iokit {

enum class Kind : std::uint8_t {
    kService,
    kIterator,
    kConnection,
    kMatchNotification,
    kInterestNotification,
};

class Object {
public:
    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Kind kind() const { return kind_; }
    virtual const char* ioClass() const = 0;
    // What the hot path calls into (a connection's user client), kept in the slot so a pin
    // reaches it without another hop.
    virtual void* fastTarget() const { return nullptr; }
    // Closing has begun: no new pin succeeds, pins taken before may still be held.
    virtual void closing() {}
    // Closing ends: every pin is gone. Called once, after closing().
    virtual void close() {}

private:
    Kind kind_;
};

class HandleTable {
public:
    static constexpr std::uint32_t kClosing = 1u << 31;
    static constexpr std::uint32_t kTag = 0x5u << 28;
    static constexpr std::uint32_t kTagMask = 0xFu << 28;
    static constexpr int kIndexBits = 20;
    static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr std::uint32_t kGenerationMask = 0xFF;
    static constexpr std::uint32_t kChunkBits = 10;
    static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr std::uint32_t kChunkCount = (1u << kIndexBits) / kChunkSize;
    static constexpr std::size_t kReuseDelay = 1024;
    static constexpr int kHazardsPerThread = 4;  // nested calls (a driver calling a driver)

private:
    struct Slot {
        // Count of counted pins, plus kClosing unless the slot holds an open object.
        std::atomic<std::uint32_t> pins{kClosing};
        std::atomic<std::uint32_t> generation{1};
        Object* raw = nullptr;
        void* fast = nullptr;
        std::shared_ptr<Object> owner;
        int refs = 0;
        bool dying = false;
    };
    struct HazardRecord {
        std::array<std::atomic<Slot*>, kHazardsPerThread> hazards{};
        std::atomic<bool> owned{false};
        HazardRecord* next = nullptr;
    };

public:
    // A hold on a live, open object; empty when the name is stale, closed or of no object.
    class Pin {
    public:
        Pin() = default;
        Pin(Pin&& o) noexcept
            : slot_(o.slot_), object_(o.object_), fast_(o.fast_), hazard_(o.hazard_) {
            o.slot_ = nullptr;
            o.hazard_ = nullptr;
        }
        Pin& operator=(Pin&&) = delete;
        Pin(const Pin&) = delete;
        ~Pin() {
            if (hazard_ != nullptr) {
                hazard_->store(nullptr, std::memory_order_release);
            } else if (slot_ != nullptr) {
                HandleTable::unpinCounted(slot_);
            }
        }
        explicit operator bool() const { return object_ != nullptr; }
        Object* get() const { return object_; }
        void* fast() const { return fast_; }

    private:
        friend class HandleTable;
        Pin(Slot* slot, std::atomic<Slot*>* hazard)
            : slot_(slot), object_(slot->raw), fast_(slot->fast), hazard_(hazard) {}
        Slot* slot_ = nullptr;
        Object* object_ = nullptr;
        void* fast_ = nullptr;
        std::atomic<Slot*>* hazard_ = nullptr;
    };

    static HandleTable& instance() {
        static HandleTable* table = new HandleTable;  // never destroyed: names outlive statics
        return *table;
    }

    // A name for `object`: its existing name with one more reference, or a new name.
    // 0 when the table is full.
    mach_port_t insert(std::shared_ptr<Object> object);
    kern_return_t retain(mach_port_t name);
    // Drops one reference; the last one closes the object (closing(), then waits for pins)
    // and drops the table's hold on it.
    kern_return_t release(mach_port_t name);
    // The object behind a name (a new shared hold), or null. Closed objects are returned too.
    std::shared_ptr<Object> get(mach_port_t name);
    // Closes the object: no pin succeeds afterwards; calls closing(), waits for pins to
    // drain, then calls close(). The name stays valid until close() has returned, whoever
    // releases it meanwhile. False when the name is stale or the object closed already.
    // Must not be called by a thread that holds a pin on the same object.
    bool close(mach_port_t name);

    static Pin pin(mach_port_t name) {
        if ((name & kTagMask) != kTag) {
            return {};
        }
        std::uint32_t index = name & kIndexMask;
        Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
        if (chunk == nullptr) {
            return {};
        }
        Slot* slot = &chunk[index & (kChunkSize - 1)];
        std::uint32_t generation = (name >> kIndexBits) & kGenerationMask;
        if (fencePins_.load(std::memory_order_relaxed)) {
            if (std::atomic<Slot*>* hazard = freeHazard()) {
                hazard->store(slot, std::memory_order_relaxed);
                // Paired with the closer's membarrier: either it sees our hazard, or we see
                // its closing flag.
                std::atomic_signal_fence(std::memory_order_seq_cst);
                if ((slot->pins.load(std::memory_order_acquire) & kClosing) != 0 ||
                    slot->generation.load(std::memory_order_acquire) != generation) {
                    hazard->store(nullptr, std::memory_order_release);
                    return {};
                }
                return Pin(slot, hazard);
            }
        }
        std::uint32_t before = slot->pins.fetch_add(1, std::memory_order_acquire);
        if ((before & kClosing) != 0 ||
            slot->generation.load(std::memory_order_acquire) != generation) {
            unpinCounted(slot);
            return {};
        }
        return Pin(slot, nullptr);
    }

    std::size_t liveCount();
    // Whether pins use hazards (membarrier available); tests switch it while no pin is held.
    static bool fencePins() { return fencePins_.load(std::memory_order_relaxed); }
    void setFencePinsForTesting(bool on) { fencePins_.store(on && fenceAvailable_); }

private:
    HandleTable();
    static void unpinCounted(Slot* slot) {
        std::uint32_t before = slot->pins.fetch_sub(1, std::memory_order_release);
        if ((before & kClosing) != 0 && (before & ~kClosing) == 1) {
            slot->pins.notify_all();
        }
    }
    static std::atomic<Slot*>* freeHazard() {
        HazardRecord* r = threadRecord_;
        if (r == nullptr) {
            if (threadExiting_) {
                return nullptr;
            }
            r = acquireRecord();
        }
        for (auto& h : r->hazards) {
            if (h.load(std::memory_order_relaxed) == nullptr) {
                return &h;
            }
        }
        return nullptr;  // nested too deep: the counted pin serves
    }
    static HazardRecord* acquireRecord();
    // Marks the slot closing (if not yet) and waits until no pin holds it.
    void drain(Slot* slot);
    static Slot* slotAt(std::uint32_t index);
    // The live slot of a name (not dying), under mutex_.
    Slot* findLocked(mach_port_t name) const;

    struct RecordReturn;
    static thread_local HazardRecord* threadRecord_;
    static thread_local bool threadExiting_;
    static thread_local RecordReturn recordReturn_;
    static constinit std::atomic<HazardRecord*> records_;
    bool fenceAvailable_ = false;
    // Static, so the hot path reaches them without loading the table's address.
    static constinit std::atomic<bool> fencePins_;
    static constinit std::array<std::atomic<Slot*>, kChunkCount> chunks_;

    std::mutex mutex_;
    std::uint32_t nextIndex_ = 1;     // index 0 is never handed out
    std::deque<std::uint32_t> free_;  // oldest first
    std::unordered_map<const Object*, std::uint32_t> names_;
    std::size_t live_ = 0;
};

}  // namespace qmh::iokit
